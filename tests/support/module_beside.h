// Loads a module from the test program's folder and looks its factory up, as
// a host does; the module is freed with the holder.
#pragma once

#include "common/unique_handle.h"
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
    module_.Reset(LoadLibraryW(path.c_str()));
    if (module_.Valid()) {
      FARPROC found = GetProcAddress(module_.Get(), entryName);
      entry_ = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(found));
    }
  }
  ModuleBeside(const ModuleBeside&) = delete;
  ModuleBeside& operator=(const ModuleBeside&) = delete;

  // Null when the module or its export is missing.
  Entry entry() const { return entry_; }

 private:
  Orvane::UniqueModule module_;
  Entry entry_ = nullptr;
};

}  // namespace vxtest
