// Copies a file the safe way: into a new temporary file beside the target
// (created exclusively, so nothing is written through a link planted there),
// then renamed over the target.
#pragma once

#include "platform/win32.h"

namespace vxcli {

// S_OK; HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when the target exists and
// `overwrite` is false; otherwise the failing call's error. The temporary
// file never outlives a failure.
HRESULT CopyFileSafely(const WString& source, const WString& target, bool overwrite);

// A name beside `target` that nothing uses yet: target.<random>.tmp
WString TemporaryNameBeside(const WString& target);

}  // namespace vxcli
