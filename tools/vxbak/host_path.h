// Paths as people give them (the host's form: /home/ann/x.exe on Linux) and
// as the module takes them (Windows form: Z:\home\ann\x.exe). On Windows both
// forms are the same.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// The module's form of a path given on the command line: made absolute
// against the current folder, "." and ".." resolved, then on Linux put on
// drive Z: (the root folder). Empty when the path cannot be made absolute.
WString ModulePath(const std::string& hostPath);

// The host's form of a path the module gives back: on Linux Z:\x\y becomes
// /x/y; other drives (mapped by VXBAK_DRIVES) stay as they are.
std::string HostPath(const WString& modulePath);

// The running program's folder in the module's form, without a trailing
// backslash.
WString ProgramFolder();

// Joins a folder and a name with one backslash.
WString JoinModulePath(const WString& folder, const WString& name);

// The parent folder and the last component of a module path.
WString ParentOf(const WString& modulePath);
WString LastComponentOf(const WString& modulePath);

}  // namespace vxcli
