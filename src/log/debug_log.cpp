/*
 * Drops diagnostic lines above one process-wide level and formats the rest for the debugger
 * output. A static object runs LoadDebugLevel during initialisation: the module's own file name
 * becomes the key, and the level read for it goes into g_debugLevel. LogMessage checks that
 * variable before it formats anything.
 */
#include "log/debug_log.h"

#include <cstdarg>
#include <vector>

#include "common/settings.h"

namespace Orvane {

namespace {

// Written only while the module loads, read freely afterwards.
DWORD g_debugLevel = kLogCrit;

// Anchor whose address names this module (vxbak.dll, or the program that links
// the module's code in).
void ModuleAnchor() {}

// File name of this module, as the configuration key.
WString OwnModuleFileName() {
  HMODULE self = nullptr;
  WCHAR path[MAX_PATH + 1] = {};
  // Looking up by address finds the module holding this code, where a null handle would name the
  // host program. The reference count is unchanged, so nothing needs freeing. If the lookup fails,
  // the name is empty.
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ModuleAnchor), &self)) {
    GetModuleFileNameW(self, path, MAX_PATH);
  }
  path[MAX_PATH] = 0;
  return WString(PathFindFileNameW(path));
}

struct LoadAtStartup {
  LoadAtStartup() { LoadDebugLevel(); }
} g_loadAtStartup;

}  // namespace

DWORD ReadDebugLevel(const WCHAR* configPath, const WCHAR* key) {
  UINT value = GetPrivateProfileIntW(TEXT("debug"), key, -1, configPath);
  return value == 0xFFFFFFFF ? kLogCrit : static_cast<DWORD>(value);
}

void LoadDebugLevel() {
  WString config = LocalConfigPath();

  WCHAR key[MAX_PATH + 1] = {};
  WString name = OwnModuleFileName();
  lstrcpynW(key, name.c_str(), MAX_PATH + 1);

  // Store the level before announcing it, because the announcement passes the same filter: at 40
  // the line appears, at 30 it is dropped.
  g_debugLevel = ReadDebugLevel(config.c_str(), key);
  AnnounceDebugLevel(key);
}

void AnnounceDebugLevel(const WCHAR* key) {
  LogMessage(kLogInfo, TEXT("[zelvo][%s] %s DebugLevel %s\r\n"), TEXT("Release"), key, LevelName(g_debugLevel).c_str());
}

DWORD DebugLevel() { return g_debugLevel; }

void SetDebugLevel(DWORD level) { g_debugLevel = level; }

void LogMessage(DWORD level, const WCHAR* format, ...) {
  if (level > g_debugLevel || format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list sizing;
  // Measuring uses up an argument list, so it gets a copy and args stays fresh for the formatting
  // pass.
  va_copy(sizing, args);
  int length = _vscwprintf(format, sizing);
  va_end(sizing);
  if (length >= 0) {
    std::vector<WCHAR> text(static_cast<size_t>(length) + 1);
    _vsnwprintf(text.data(), text.size(), format, args);
    text[static_cast<size_t>(length)] = 0;
    OutputDebugStringW(text.data());
  }
  va_end(args);
}

WString LevelName(DWORD level) {
  switch (level) {
    case kLogAlways:
      return TEXT("always");
    case kLogCrit:
      return TEXT("crit");
    case kLogError:
      return TEXT("error");
    case kLogWarn:
      return TEXT("warn");
    case kLogInfo:
      return TEXT("info");
    case kLogDebug:
      return TEXT("debug");
    case kLogTrace:
      return TEXT("trace");
    case kLogDefault:
      return TEXT("default");
    default:
      break;
  }
  WCHAR number[16] = {};
  _snwprintf(number, 15, TEXT("%lu"), level);  // %lu is 32 bits under the wide printf rules
  return WString(number);
}

}  // namespace Orvane
