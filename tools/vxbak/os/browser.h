// Opens an address in the desktop's browser (console --open): the desktop's
// own opener, started without waiting for it.
#pragma once

#include <string>

namespace vxcli {

// False when no opener could be started (no desktop).
bool OpenInBrowser(const std::string& url);

}  // namespace vxcli
