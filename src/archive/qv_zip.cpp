/*
 * Forwards the writer interface to a CZipWriter and turns its bool results into HRESULTs. Create
 * or CreateOnHandle installs the writer, the Add methods append entries through it, and Finish
 * closes it and reports the outcome. A non-null `archive` is the sole sign that an archive is
 * open.
 */
#include "archive/qv_zip.h"

#include "archive/progress_adaptor.h"
#include "common/hresult.h"

namespace Orvane {

void* CQVZip::InterfaceFor(CQVZip* self, REFIID riid) {
  if (IsEqualIID(riid, IID_IQVZip) || IsEqualIID(riid, IID_IUnknown)) return static_cast<IQVZip*>(self);
  return nullptr;
}

HRESULT CQVZip::Create(LPCWSTR path, LPCSTR password, LPCSTR comment) {
  return GuardedCall([&]() -> HRESULT {
    archive.reset();  // finishes the archive that was open
    auto writer = std::make_unique<CZipWriter>();
    if (!writer->Create(path, password, comment)) return E_FAIL;
    // Stored only once created; a writer that failed is deleted with the local pointer.
    archive = std::move(writer);
    return S_OK;
  });
}

HRESULT CQVZip::CreateOnHandle(HANDLE file, LPCSTR password, LPCSTR comment) {
  return GuardedCall([&]() -> HRESULT {
    archive.reset();
    auto writer = std::make_unique<CZipWriter>();
    if (!writer->CreateOnHandle(file, password, comment)) return E_FAIL;
    archive = std::move(writer);
    return S_OK;
  });
}

HRESULT CQVZip::AddFile(LPCWSTR sourcePath, LPCWSTR entryName, IQVZipProgress* progress) {
  return GuardedCall([&]() -> HRESULT {
    if (!archive) return E_HANDLE;
    // Lives on the stack for this call only, and accepts a null `progress`.
    CZipInfoCallbackAdaptor adaptor(progress);
    return archive->AddFile(sourcePath, entryName, &adaptor) ? S_OK : E_FAIL;
  });
}

HRESULT CQVZip::AddBuffer(const void* data, ULONG length, LPCWSTR entryName, IQVZipProgress* progress) {
  return GuardedCall([&]() -> HRESULT {
    if (!archive) return E_HANDLE;
    CZipInfoCallbackAdaptor adaptor(progress);
    return archive->AddBuffer(data, length, entryName, &adaptor) ? S_OK : E_FAIL;
  });
}

HRESULT CQVZip::AddHandle(HANDLE source, LPCWSTR entryName, IQVZipProgress* progress) {
  return GuardedCall([&]() -> HRESULT {
    // Tested before the archive, so a bad source gives E_HANDLE even when none is open.
    if (source == nullptr || source == INVALID_HANDLE_VALUE) return E_HANDLE;
    if (!archive) return E_FAIL;
    CZipInfoCallbackAdaptor adaptor(progress);
    return archive->AddHandle(source, entryName, &adaptor) ? S_OK : E_FAIL;
  });
}

HRESULT CQVZip::Finish() {
  if (!archive) return S_OK;
  // Closed explicitly because destroying the writer could not return a result. The writer goes
  // even if closing failed, so a second Finish answers S_OK.
  bool whole = archive->Close();
  archive.reset();
  return whole ? S_OK : E_FAIL;
}

HRESULT CQVZip::LastEntry(DWORD& crc, ULONGLONG& size) const {
  // Locals keep the caller's variables unchanged on failure.
  uint32_t entryCrc = 0;
  uint64_t entrySize = 0;
  if (!archive || !archive->LastEntry(entryCrc, entrySize)) return E_FAIL;
  crc = entryCrc;
  size = entrySize;
  return S_OK;
}

}  // namespace Orvane
