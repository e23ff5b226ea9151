// CQVUnzip: the archive reader object behind IQVUnzip. Holds at most one open
// engine archive and a cursor over its items: `itemIndex` (-1 for none) and
// `currentItem`, the item read by the last successful FindFirst or FindNext.
#pragma once

#include <memory>

#include "archive/archive_item.h"
#include "archive/zip_reader.h"
#include "vxbak/vxbak.h"

namespace Orvane {

class CQVUnzip : public IQVUnzip {
 public:
  CQVUnzip();
  virtual ~CQVUnzip() = default;  // closes the open archive
  CQVUnzip(const CQVUnzip&) = delete;
  CQVUnzip& operator=(const CQVUnzip&) = delete;

  // The reader answers to IQVUnzip and IUnknown.
  static void* InterfaceFor(CQVUnzip* self, REFIID riid);

  // S_OK; E_FAIL (no archive is open then).
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR path, LPCSTR password) override;
  HRESULT STDMETHODCALLTYPE OpenHandle(HANDLE file, LPCSTR password) override;
  // Copies min(length, comment length) bytes, reports that count through
  // `copied` (if given) and writes a zero byte at min(copied, length - 1).
  // E_POINTER for no buffer; E_INVALIDARG for a length of 0 (nothing written);
  // E_HANDLE when no archive is open.
  HRESULT STDMETHODCALLTYPE GetComment(LPSTR buffer, ULONG length, ULONG* copied) override;
  BOOL STDMETHODCALLTYPE FindFirst(LPCWSTR name) override;
  BOOL STDMETHODCALLTYPE FindNext() override;
  BOOL STDMETHODCALLTYPE IsEnd() override;
  HRESULT STDMETHODCALLTYPE GetItemName(BSTR* name) override;
  // The current item's size as the archive gives it (up to 4 GiB - 1).
  HRESULT STDMETHODCALLTYPE GetItemSize(ULONGLONG* size) override;
  // Targets of MAX_PATH characters or more (after a relative one is put below
  // the directory that was current at opening) fail with E_FAIL. With
  // overwrite, anything at the target (a link too) is replaced only by a
  // whole, intact item and stays as it was on any failure; a target that did
  // not exist is left as far as it was written. A wrong password fails before
  // anything is made on disk.
  HRESULT STDMETHODCALLTYPE ExtractToFile(LPCWSTR target, IQVZipProgress* progress, BOOL overwrite) override;
  HRESULT STDMETHODCALLTYPE ExtractToFolder(LPCWSTR folder, LPCWSTR fileName, IQVZipProgress* progress,
                                            BOOL overwrite) override;
  HRESULT STDMETHODCALLTYPE ExtractToHandle(HANDLE file, IQVZipProgress* progress) override;
  // S_OK when this call delivered the item's last bytes, S_FALSE when more
  // remain. A call after S_OK or E_FAIL starts the item again. E_INVALIDARG
  // for no buffer or a length of 0.
  HRESULT STDMETHODCALLTYPE ExtractToBuffer(void* buffer, ULONG length, IQVZipProgress* progress) override;

  // For the module's own use (not on the interface): the CRC-32 that the
  // central directory gives the current item. E_FAIL without one.
  HRESULT CurrentItemCrc(DWORD& crc);

 private:
  template <typename OpenReader>
  HRESULT Reopen(OpenReader&& open);
  bool HasCurrentItem() const;
  void ClearCurrentItem();
  HRESULT ExtractToTarget(LPCWSTR target, IQVZipProgress* progress, BOOL overwrite);

  std::unique_ptr<CZipReader> archive;
  LONG itemCount = 0;
  LONG itemIndex = -1;
  ArchiveItem currentItem;
};

}  // namespace Orvane
