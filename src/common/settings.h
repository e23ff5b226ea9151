// The module's two secret settings: the password of every backup archive and
// the tag under which the index database is opened. Both are narrow (UTF-8)
// text. Each call reads them afresh, in this order:
//   1. the environment variable (VXBAK_ARCHIVE_PASSWORD, VXBAK_CONNECTION_TAG);
//   2. the file "qv.local.ini" beside the host program, section [settings],
//      keys archive_password and connection_tag;
//   3. the built-in default.
// An empty value counts as absent. The values must never be logged or shown.
// Lack of memory raises std::bad_alloc.
#pragma once

#include <string>

#include "platform/win32.h"

namespace Orvane {

inline constexpr char kDefaultArchivePassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";
inline constexpr char kDefaultConnectionTag[] = "vault-idx-tag";

// Path of the configuration file beside the host program's executable.
WString LocalConfigPath();

// `configPath` names the configuration file to read (tests use their own).
std::string ArchivePassword(const WString& configPath = LocalConfigPath());
std::string ConnectionTag(const WString& configPath = LocalConfigPath());

}  // namespace Orvane
