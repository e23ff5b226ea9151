// Loads the shipped vxdb.dll from the test program's folder and reaches its
// factory, as the index does.
#pragma once

#include <dlfcn.h>

#include <filesystem>

#include "vxdb/vxdb.h"

namespace vxtest {

class VxdbModule {
 public:
  VxdbModule() {
    std::filesystem::path module = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vxdb.dll";
    handle_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) create_ = reinterpret_cast<PFN_QVDbCreateObject>(dlsym(handle_, "QVDbCreateObject"));
  }
  ~VxdbModule() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  VxdbModule(const VxdbModule&) = delete;
  VxdbModule& operator=(const VxdbModule&) = delete;

  bool Loaded() const { return create_ != nullptr; }
  HRESULT Create(const IID* riid, void** object) const { return create_(riid, object, 1); }

 private:
  void* handle_ = nullptr;
  PFN_QVDbCreateObject create_ = nullptr;
};

}  // namespace vxtest
