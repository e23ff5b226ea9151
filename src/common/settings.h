// The module's settings: the password of every backup archive and the tag
// under which the index database is opened (both secret, narrow UTF-8 text),
// and the number of threads that compress large entries. Each call reads them
// afresh, in this order:
//   1. the environment variable (VXBAK_ARCHIVE_PASSWORD, VXBAK_CONNECTION_TAG,
//      VXBAK_DEFLATE_THREADS);
//   2. the file "qv.local.ini" beside the host program, section [settings],
//      keys archive_password, connection_tag and deflate_threads;
//   3. the built-in default.
// An empty value counts as absent. The secret values must never be logged or
// shown. Lack of memory raises std::bad_alloc.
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

// Threads that deflate one large entry: 1 (the default, also for a value that
// is not a decimal number) keeps compression on the calling thread; 0 means
// one per processor; larger values are capped at kMaxDeflateThreads.
inline constexpr unsigned kDefaultDeflateThreads = 1;
inline constexpr unsigned kMaxDeflateThreads = 64;
unsigned DeflateThreads(const WString& configPath = LocalConfigPath());

}  // namespace Orvane
