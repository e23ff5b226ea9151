// Placeholders for the archive writer and reader until their own classes
// arrive: every operation answers E_NOTIMPL (cursor operations 0, IsEnd 1).
#pragma once

#include "vxbak/vxbak.h"

namespace Orvane {

// Stands in for archive writing and reading with two stateless classes that can be created and
// queried but do no work. The factory wraps each in VComObject, which supplies the reference count
// and calls InterfaceFor to answer QueryInterface. Arguments are ignored, and out-parameters are
// left as the caller had them, so a result must be checked before any output is read.
class CQVZip : public IQVZip {
 public:
  virtual ~CQVZip() = default;
  static void* InterfaceFor(CQVZip* self, REFIID riid) {
    // The cast comes before the conversion to void*, because the caller will use the raw pointer
    // as an IQVZip; a new interface needs its own cast here.
    return IsEqualIID(riid, IID_IQVZip) || IsEqualIID(riid, IID_IUnknown) ? static_cast<IQVZip*>(self) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE Create(LPCWSTR, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateOnHandle(HANDLE, LPCSTR, LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR, LPCWSTR, IQVZipProgress*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddBuffer(const void*, ULONG, LPCWSTR, IQVZipProgress*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddHandle(HANDLE, LPCWSTR, IQVZipProgress*) override { return E_NOTIMPL; }
};

class CQVUnzip : public IQVUnzip {
 public:
  virtual ~CQVUnzip() = default;
  static void* InterfaceFor(CQVUnzip* self, REFIID riid) {
    return IsEqualIID(riid, IID_IQVUnzip) || IsEqualIID(riid, IID_IUnknown) ? static_cast<IQVUnzip*>(self) : nullptr;
  }
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR, LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenHandle(HANDLE, LPCSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetComment(LPSTR, ULONG, ULONG*) override { return E_NOTIMPL; }
  // FALSE is the only failure signal the cursor calls have, since they return no HRESULT.
  BOOL STDMETHODCALLTYPE FindFirst(LPCWSTR) override { return FALSE; }
  BOOL STDMETHODCALLTYPE FindNext() override { return FALSE; }
  // Being at the end from the start lets a loop that runs until IsEnd stop without visiting an
  // item.
  BOOL STDMETHODCALLTYPE IsEnd() override { return TRUE; }
  HRESULT STDMETHODCALLTYPE GetItemName(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetItemSize(ULONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExtractToFile(LPCWSTR, IQVZipProgress*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExtractToFolder(LPCWSTR, LPCWSTR, IQVZipProgress*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExtractToHandle(HANDLE, IQVZipProgress*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExtractToBuffer(void*, ULONG, IQVZipProgress*) override { return E_NOTIMPL; }
};

}  // namespace Orvane
