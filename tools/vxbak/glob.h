// Shell-style patterns for the list filters (--threat, --path): `*` any
// run of characters (separators too), `?` one character, `[abc]`, `[a-z]`
// and `[!abc]` one of a set. Letters A-Z match either case, as the
// quarantine's lookups ignore their case.
#pragma once

#include <string>

namespace vxcli {

bool GlobMatches(const std::string& pattern, const std::string& text);

}  // namespace vxcli
