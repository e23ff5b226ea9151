// The debug log: diagnostic lines to the debugger output (standard error on
// POSIX), filtered by one process-wide level read at load from "qv.local.ini"
// beside the host program (section "debug", key: this module's file name).
// Smaller levels are more important; a message passes when its level is at
// most the debug level. Thread-safe.
#pragma once

#include "platform/win32.h"

namespace Orvane {

enum : DWORD {
  kLogAlways = 0,
  kLogCrit = 10,
  kLogError = 20,
  kLogWarn = 30,
  kLogInfo = 40,
  kLogDebug = 50,
  kLogTrace = 60,
  kLogDefault = 0xFFFFFFFF,
};

// Reads the debug level from the configuration file and announces it.
// Runs once during the module's static initialisation.
void LoadDebugLevel();

DWORD DebugLevel();

// The level that the configuration file `configPath` gives for `key`: its
// value in section "debug", or 10 when it is missing or -1.
DWORD ReadDebugLevel(const WCHAR* configPath, const WCHAR* key);

// The start-up line naming the module (`key`) and the level, at level 40.
void AnnounceDebugLevel(const WCHAR* key);

// For tests: replaces the level read at load.
void SetDebugLevel(DWORD level);

// printf-style with the Windows C runtime's wide rules: %s takes a wide
// string. Lines are sent as formatted, with no prefix or line break added.
void LogMessage(DWORD level, const WCHAR* format, ...);

// "always", "crit", ..., "default", or the number in unsigned decimal.
WString LevelName(DWORD level);

}  // namespace Orvane
