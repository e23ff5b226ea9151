// vxbak.dll as a host loads it: from the program's own folder, at run time,
// reached only through its factory (and, outside Windows, its exported
// helpers for the BSTRs it hands out).
#pragma once

#include "common/com_ptr.h"
#include "common/unique_handle.h"
#include "platform/win32.h"
#include "vxbak/vxbak.h"

namespace vxcli {

class CModule {
 public:
  CModule() = default;
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;

  // Loads vxbak.dll from the folder of the running program. S_OK, or the
  // load's failure as an HRESULT; Path() names the file either way.
  HRESULT Load();
  const WString& Path() const { return path_; }
  bool Loaded() const { return create_ != nullptr; }

  HRESULT Create(REFIID riid, void** object) const;
  // Frees a BSTR that the module allocated.
  void FreeString(BSTR text) const;
  // The module's last error of this thread, read right after a call that
  // answers FALSE (the finder): outside Windows the module keeps its own.
  DWORD LastError() const;

 private:
  WString path_;
  Orvane::UniqueModule module_;
  PFN_QVBakCreateObject create_ = nullptr;
  void(WINAPI* freeString_)(BSTR) = nullptr;
  DWORD(WINAPI* lastError_)() = nullptr;
};

// One reference to an interface of the module, released when it goes.
template <typename Interface>
using ComPtr = Orvane::ComPtr<Interface>;

// The out-argument of a factory or QueryInterface call that fills `holder`
// (what it held is released first).
template <typename Interface>
void** PutVoid(ComPtr<Interface>& holder) {
  return reinterpret_cast<void**>(holder.Put());
}

// A BSTR from the module, freed through the module when it goes.
class ModuleString {
 public:
  explicit ModuleString(const CModule& module) : module_(module) {}
  ~ModuleString() { Reset(); }
  ModuleString(const ModuleString&) = delete;
  ModuleString& operator=(const ModuleString&) = delete;

  void Reset() {
    if (text_ != nullptr) module_.FreeString(text_);
    text_ = nullptr;
  }
  BSTR* Put() {
    Reset();
    return &text_;
  }
  WString Text() const { return text_ == nullptr ? WString() : WString(text_); }

 private:
  const CModule& module_;
  BSTR text_ = nullptr;
};

}  // namespace vxcli
