// Loads the shipped vxdb.dll from the test program's folder and reaches its
// factory, as the index does.
#pragma once

#include "path/path.h"
#include "platform/win32.h"
#include "vxdb/vxdb.h"

namespace vxtest {

class VxdbModule {
 public:
  VxdbModule() {
    WString path;
    Orvane::HostProgramPath(path);
    Orvane::RemoveLastComponent(path);
    Orvane::AppendComponent(path, TEXT("vxdb.dll"));
    module_ = LoadLibraryW(path.c_str());
    if (module_ != nullptr) {
      // Through void (*)(), the generic function pointer, to the export's type.
      create_ = reinterpret_cast<PFN_QVDbCreateObject>(
          reinterpret_cast<void (*)()>(GetProcAddress(module_, "QVDbCreateObject")));
    }
  }
  ~VxdbModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  VxdbModule(const VxdbModule&) = delete;
  VxdbModule& operator=(const VxdbModule&) = delete;

  bool Loaded() const { return create_ != nullptr; }
  HRESULT Create(const IID* riid, void** object) const { return create_(riid, object, 1); }

 private:
  HMODULE module_ = nullptr;
  PFN_QVDbCreateObject create_ = nullptr;
};

}  // namespace vxtest
