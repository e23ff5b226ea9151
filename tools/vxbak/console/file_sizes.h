// The files' sizes of many backups at once, for the table's sort by size.
#pragma once

#include <optional>
#include <vector>

#include "context.h"

namespace vxconsole {

// The file size each backup's record gives (none where it cannot be read),
// in the order of `ids`. Each record is read from its archive, some 140 µs
// apiece: several threads read them, each through a store object of its own.
std::vector<std::optional<ULONGLONG>> ReadFileSizes(const vxcli::Context& context, const std::vector<LONGLONG>& ids);

}  // namespace vxconsole
