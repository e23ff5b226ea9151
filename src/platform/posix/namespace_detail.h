// Pieces of the Windows namespace that other files of the layer share.
#pragma once

#include <string>

#include "platform/posix/file_info.h"
#include "platform/posix/namespace.h"
#include "platform/posix/path_parse.h"

namespace vxplat {

// ResolvePath for a path parsed already.
bool ResolveParsedPath(const ParsedPath& parsed, Resolve mode, std::string& hostPath, DWORD& error);

// The same, and when the lookup statted the whole path on its way (links
// followed), `*statted` true and `info` what that stat found; otherwise
// `*statted` false and `info` unspecified.
bool ResolveParsedPath(const ParsedPath& parsed, Resolve mode, std::string& hostPath, DWORD& error, FileInfo& info,
                       bool* statted);

// The current folder in Windows form (the source of relative paths).
bool CurrentWindowsFolder(std::u16string& folder, DWORD& error);

// Parses a Windows path against the current folder.
bool ParseAgainstCurrentFolder(const WCHAR* winPath, ParsedPath& parsed, DWORD& error);

// The name in `hostFolder` that stands for `name`: `name` itself when it
// exists, else the first (in byte order) that equals it ignoring ASCII case.
// False with errno-style `error` (ENOENT when there is none).
bool FindNameInFolder(const std::string& hostFolder, const std::string& name, std::string& actual, int& error);

// `folder` + "/" + `name`, without doubling the slash of "/".
std::string JoinHost(const std::string& folder, const std::string& name);

}  // namespace vxplat
