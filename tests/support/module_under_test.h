// Loads the shipped vxbak.dll (beside the test program) and reaches its
// factory exactly as a host does.
#pragma once

#include "path/path.h"
#include "platform/win32.h"
#include "vxbak/vxbak.h"

namespace vxtest {

class ModuleUnderTest {
 public:
  ModuleUnderTest() {
    WString path;
    Orvane::HostProgramPath(path);
    Orvane::RemoveLastComponent(path);
    Orvane::AppendComponent(path, TEXT("vxbak.dll"));
    module_ = LoadLibraryW(path.c_str());
    if (module_ != nullptr) {
      FARPROC entry = GetProcAddress(module_, "QVBakCreateObject");
      create_ = reinterpret_cast<PFN_QVBakCreateObject>(reinterpret_cast<void (*)()>(entry));
    }
  }
  ~ModuleUnderTest() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ModuleUnderTest(const ModuleUnderTest&) = delete;
  ModuleUnderTest& operator=(const ModuleUnderTest&) = delete;

  bool Loaded() const { return create_ != nullptr; }
  HRESULT Create(REFIID riid, void** ppv, DWORD reserved = 0) const { return create_(riid, ppv, reserved); }

 private:
  HMODULE module_ = nullptr;
  PFN_QVBakCreateObject create_ = nullptr;
};

}  // namespace vxtest
