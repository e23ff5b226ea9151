// Loads a module from the test program's folder and looks its factory up, as
// a host does; the module is freed with the holder.
#pragma once

#include "path/path.h"
#include "platform/win32.h"

namespace vxtest {

template <typename Entry>
class ModuleBeside {
 public:
  ModuleBeside(const WCHAR* fileName, const char* entryName) {
    WString path;
    Orvane::HostProgramPath(path);
    Orvane::RemoveLastComponent(path);
    Orvane::AppendComponent(path, fileName);
    module_ = LoadLibraryW(path.c_str());
    if (module_ != nullptr) {
      FARPROC found = GetProcAddress(module_, entryName);
      entry_ = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(found));
    }
  }
  ~ModuleBeside() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ModuleBeside(const ModuleBeside&) = delete;
  ModuleBeside& operator=(const ModuleBeside&) = delete;

  // Null when the module or its export is missing.
  Entry entry() const { return entry_; }

 private:
  HMODULE module_ = nullptr;
  Entry entry_ = nullptr;
};

}  // namespace vxtest
