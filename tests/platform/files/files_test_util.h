// Small helpers shared by the tests of the file functions. The tests run
// against the POSIX layer on Linux and against the system's own functions on
// Windows and under Wine, where the system's answers check the expectations
// the layer is built to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "common/unique_handle.h"
#include "platform/native.h"
#include "platform/win32.h"

namespace vxtest {

// Closes a file handle at the end of a scope.
using Orvane::UniqueHandle;

// Skips a test of the POSIX layer's own model (drive mappings, host paths,
// permission bits, what it does instead of a Windows feature) on Windows.
#if defined(_WIN32)
#define VXTEST_POSIX_LAYER_ONLY(reason) GTEST_SKIP() << "describes the POSIX layer: " << reason
#else
#define VXTEST_POSIX_LAYER_ONLY(reason) \
  do {                                  \
  } while (0)
#endif

// True under Wine, where `difference` says how Wine's answer differs from
// Windows'; the caller leaves that check out, and the note says so.
inline bool WineDiffers(const char* difference) {
  if (!vxplat::RunningUnderWine()) return false;
  std::cout << "[  WINE    ] check left out: " << difference << "\n";
  return true;
}

inline HANDLE OpenForReading(const WString& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

inline HANDLE OpenForWriting(const WString& path, DWORD disposition, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, attributes, nullptr);
}

// Whether the system keeps writers out of a read-only file. Windows does,
// and so does the layer; Wine run as root leaves it to the host's permission
// bits, which do not stop root. `probe` is a file name that may be used.
inline bool ReadOnlyKeepsWritersOut(const WString& probe) {
  UniqueHandle file(OpenForWriting(probe, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY));
  if (!file.Valid()) return true;
  file.Reset();  // closed before the second open, which its sharing mode would refuse
  file.Reset(OpenForWriting(probe, OPEN_EXISTING));
  bool keptOut = !file.Valid();
  file.Reset();
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(probe.c_str());
  return keptOut || !WineDiffers("Wine run as root writes, replaces and copies onto read-only files");
}

inline std::filesystem::perms PermissionsOf(const std::string& hostPath) {
  return std::filesystem::status(hostPath).permissions() & std::filesystem::perms::mask;
}

}  // namespace vxtest
