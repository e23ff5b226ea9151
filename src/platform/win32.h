// The one header through which module code reaches the operating system: the
// Win32 subset the module uses, by its Win32 names and meanings. On Windows it
// serves the system's own headers; elsewhere our declarations, implemented in
// posix/. Nothing outside src/platform/ includes an OS header. README.md in
// this folder maps each area to its declarations and sources.
#pragma once

#include <string>

#include "vxbak/wintypes.h"

#if defined(_WIN32)
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winnetwk.h>
// Newer system headers have it; older ones (MinGW's) lack it.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#else
#include "platform/win32_decls.h"
#endif

// The module's growable UTF-16 string.
using WString = std::basic_string<WCHAR>;
