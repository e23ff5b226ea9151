// RAII holders for Win32 handles: each closes its handle on every path out.
#pragma once

#include "common/unique_resource.h"
#include "platform/win32.h"

namespace Orvane {

// A file handle from CreateFileW (closed with CloseHandle). Functions that
// return a handle report failure as INVALID_HANDLE_VALUE or as null, so
// neither is closed.
struct FileHandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool Live(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<FileHandleTraits>;

// A search from FindFirstFileW (closed with FindClose).
struct FindHandleTraits {
  using Value = HANDLE;
  static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
  static bool Live(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(HANDLE handle) { FindClose(handle); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// A module from LoadLibraryW (released with FreeLibrary).
struct ModuleTraits {
  using Value = HMODULE;
  static HMODULE Empty() { return nullptr; }
  static bool Live(HMODULE module) { return module != nullptr; }
  static void Close(HMODULE module) { FreeLibrary(module); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

}  // namespace Orvane
