// CQVZip: the archive writer object behind IQVZip. Holds at most one open
// engine archive; the archive is finished (central directory and end record
// written, its file closed if the writer opened it) when another one is
// created on the object or when the object is destroyed.
#pragma once

#include <memory>

#include "archive/zip_writer.h"
#include "vxbak/vxbak.h"

namespace Orvane {

class CQVZip : public IQVZip {
 public:
  CQVZip() = default;
  virtual ~CQVZip() = default;  // finishes the open archive
  CQVZip(const CQVZip&) = delete;
  CQVZip& operator=(const CQVZip&) = delete;

  // The writer answers to IQVZip and IUnknown.
  static void* InterfaceFor(CQVZip* self, REFIID riid);

  // S_OK; E_FAIL when the file cannot be created, or for CreateOnHandle when
  // the handle cannot be written (closed, invalid, read only); no archive is
  // open then.
  HRESULT STDMETHODCALLTYPE Create(LPCWSTR path, LPCSTR password, LPCSTR comment) override;
  HRESULT STDMETHODCALLTYPE CreateOnHandle(HANDLE file, LPCSTR password, LPCSTR comment) override;
  // S_OK; E_HANDLE when no archive is open; E_FAIL.
  HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR sourcePath, LPCWSTR entryName, IQVZipProgress* progress) override;
  HRESULT STDMETHODCALLTYPE AddBuffer(const void* data, ULONG length, LPCWSTR entryName,
                                      IQVZipProgress* progress) override;
  // S_OK; E_HANDLE for a null or invalid source handle; E_FAIL otherwise,
  // also when no archive is open.
  HRESULT STDMETHODCALLTYPE AddHandle(HANDLE source, LPCWSTR entryName, IQVZipProgress* progress) override;

  // For the module's own use (not on the interface): finishes the open
  // archive as Release would, and says whether it was written whole. S_OK,
  // also when none was open; E_FAIL when the central directory or the end
  // record could not be written.
  HRESULT Finish();
  // CRC-32 and size of the entry added last; E_FAIL when there is none.
  HRESULT LastEntry(DWORD& crc, ULONGLONG& size) const;

 private:
  std::unique_ptr<CZipWriter> archive;
};

}  // namespace Orvane
