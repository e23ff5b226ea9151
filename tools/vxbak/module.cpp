#include "module.h"

#include "host_path.h"

namespace vxcli {

namespace {

template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT CModule::Load() {
  path_ = ProgramFolder() + TEXT("\\vxbak.dll");
  module_.Reset(LoadLibraryW(path_.c_str()));
  if (!module_.Valid()) return LastErrorResult();
  create_ = ExportOf<PFN_QVBakCreateObject>(module_.Get(), "QVBakCreateObject");
  if (create_ == nullptr) return LastErrorResult();
#if defined(_WIN32)
  // The system's BSTR allocator serves every module alike.
  freeString_ = ::SysFreeString;
  lastError_ = ::GetLastError;
#else
  // Each binary carries its own copy of the platform layer: strings the
  // module allocated go back to the module's own copy.
  freeString_ = ExportOf<void (*)(BSTR)>(module_.Get(), "SysFreeString");
  if (freeString_ == nullptr) return LastErrorResult();
  lastError_ = ExportOf<DWORD (*)()>(module_.Get(), "GetLastError");
  if (lastError_ == nullptr) return LastErrorResult();
#endif
  return S_OK;
}

HRESULT CModule::Create(REFIID riid, void** object) const {
  if (create_ == nullptr) return E_UNEXPECTED;
  return create_(riid, object, 0);
}

DWORD CModule::LastError() const { return lastError_ == nullptr ? 0 : lastError_(); }

void CModule::FreeString(BSTR text) const {
  if (text != nullptr && freeString_ != nullptr) freeString_(text);
}

}  // namespace vxcli
