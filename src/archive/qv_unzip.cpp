/*
 * Serves as a COM layer over CZipReader that turns the engine's results into HRESULT and BOOL
 * answers. Opening installs a new reader, FindFirst and FindNext move a cursor and load the item
 * under it, and the extraction methods pass the cursor's index to the engine. The cursor is -1
 * before a search or after a failed one, and equals `itemCount` past the end; in both states
 * extraction has no item to work on. A caller therefore opens, finds, and then queries or
 * extracts.
 */
#include "archive/qv_unzip.h"

#include <cstring>

#include "archive/progress_adaptor.h"
#include "common/hresult.h"
#include "path/directory_finder.h"
#include "path/path.h"

namespace Orvane {

namespace {

// True when anything stands at `path`: a file, a folder, or a link, also one
// whose target is missing.
bool NameTaken(const WString& path) {
  if (path.empty()) return false;
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DirectoryFinder finder;
  // Failing to read the attributes does not prove the name free, so the directory itself is
  // searched for it as well.
  return finder.StartSearch(path.c_str()) == 1;
}

}  // namespace

CQVUnzip::CQVUnzip() { ClearCurrentItem(); }

void* CQVUnzip::InterfaceFor(CQVUnzip* self, REFIID riid) {
  if (IsEqualIID(riid, IID_IQVUnzip) || IsEqualIID(riid, IID_IUnknown)) return static_cast<IQVUnzip*>(self);
  return nullptr;
}

// Closes the open archive, then lets `open` start a new reader.
template <typename OpenReader>
HRESULT CQVUnzip::Reopen(OpenReader&& open) {
  return GuardedCall([&]() -> HRESULT {
    // The old state goes before the new reader is tried, so a failed open leaves no archive, a
    // count of 0 and index -1.
    archive.reset();
    itemCount = 0;
    itemIndex = -1;
    ClearCurrentItem();
    auto reader = std::make_unique<CZipReader>();
    if (!open(*reader)) return E_FAIL;
    // Read before the move, which leaves `reader` null.
    itemCount = reader->ItemCount();
    archive = std::move(reader);
    return S_OK;
  });
}

HRESULT CQVUnzip::Open(LPCWSTR path, LPCSTR password) {
  return Reopen([&](CZipReader& reader) { return reader.Open(path, password); });
}

HRESULT CQVUnzip::OpenHandle(HANDLE file, LPCSTR password) {
  return Reopen([&](CZipReader& reader) { return reader.OpenHandle(file, password); });
}

HRESULT CQVUnzip::GetComment(LPSTR buffer, ULONG length, ULONG* copied) {
  if (buffer == nullptr) return E_POINTER;
  if (length == 0) return E_INVALIDARG;  // no room even for the terminator
  if (!archive) return E_HANDLE;
  ULONG count = archive->ReadComment(buffer, length);
  if (copied != nullptr) *copied = count;
  // With a length of 10, a comment of 4 bytes gets its zero at index 4. One of 10 or more gets it
  // at index 9, over the last byte copied, while `copied` still says 10.
  buffer[count < length - 1 ? count : length - 1] = 0;
  return S_OK;
}

BOOL CQVUnzip::FindFirst(LPCWSTR name) {
  if (!archive) return FALSE;
  HRESULT hr = GuardedCall([&]() -> HRESULT {
    if (name != nullptr) {
      if (!archive->FindItem(name, currentItem)) return E_FAIL;
      // Moves the cursor to the match, so that FindNext goes on with the item after it.
      itemIndex = currentItem.index;
      return S_OK;
    }
    itemIndex = 0;
    if (itemCount == 0) return S_OK;  // no item current: IsEnd answers 1
    return archive->GetItem(0, currentItem) ? S_OK : E_FAIL;
  });
  // After a failure the cursor is back at -1, so a following FindNext starts with item 0.
  if (FAILED(hr)) {
    itemIndex = -1;
    ClearCurrentItem();
    return FALSE;
  }
  return HasCurrentItem() ? TRUE : FALSE;
}

BOOL CQVUnzip::FindNext() {
  if (!archive) return FALSE;
  if (itemIndex < itemCount) ++itemIndex;  // from -1 to item 0; never beyond the count
  // Past the end `currentItem` is left alone: GetItemName and GetItemSize still answer for the
  // item loaded last, although IsEnd is TRUE.
  if (itemIndex >= itemCount) return FALSE;
  ClearCurrentItem();
  HRESULT hr = GuardedCall([&]() -> HRESULT { return archive->GetItem(itemIndex, currentItem) ? S_OK : E_FAIL; });
  if (FAILED(hr)) {
    itemIndex = -1;
    ClearCurrentItem();
    return FALSE;
  }
  return TRUE;
}

// Also TRUE without an open archive and before the first search.
BOOL CQVUnzip::IsEnd() { return HasCurrentItem() ? FALSE : TRUE; }

HRESULT CQVUnzip::GetItemName(BSTR* name) {
  if (name == nullptr) return E_POINTER;
  if (!archive) return E_HANDLE;
  // The caller owns the string and frees it with SysFreeString; `name` is written only on success.
  BSTR text = SysAllocString(currentItem.name);
  if (text == nullptr) return E_OUTOFMEMORY;
  *name = text;
  return S_OK;
}

HRESULT CQVUnzip::GetItemSize(ULONGLONG* size) {
  if (size == nullptr) return E_POINTER;
  if (!archive) return E_HANDLE;
  // The size field is signed; sizes of 2 GiB and more are not negative.
  *size = static_cast<uint32_t>(currentItem.size);
  return S_OK;
}

HRESULT CQVUnzip::ExtractToFile(LPCWSTR target, IQVZipProgress* progress, BOOL overwrite) {
  return GuardedCall([&]() -> HRESULT {
    if (!HasCurrentItem()) return E_HANDLE;
    return ExtractToTarget(target != nullptr ? target : FileNamePart(currentItem.name), progress, overwrite);
  });
}

HRESULT CQVUnzip::ExtractToFolder(LPCWSTR folder, LPCWSTR fileName, IQVZipProgress* progress, BOOL overwrite) {
  return GuardedCall([&]() -> HRESULT {
    if (!HasCurrentItem()) return E_HANDLE;
    WString joined;
    JoinPath(folder != nullptr ? folder : TEXT(""), fileName != nullptr ? fileName : FileNamePart(currentItem.name),
             joined);
    return ExtractToTarget(joined.c_str(), progress, overwrite);
  });
}

// Both callers have checked HasCurrentItem, so `archive` is not null here, and both run this
// inside their GuardedCall.
HRESULT CQVUnzip::ExtractToTarget(LPCWSTR target, IQVZipProgress* progress, BOOL overwrite) {
  WString path;
  if (!archive->ResolveTarget(target, path)) return E_FAIL;
  // An existing target is replaced only by a whole item (the engine extracts
  // beside it and renames), so that a failure leaves the user's file as it was.
  bool exists = NameTaken(path);
  if (exists && !overwrite) return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  CZipInfoCallbackAdaptor adaptor(progress);
  // Passes `exists`, not `overwrite`: a free name needs no replacing even when overwriting is
  // allowed. The adaptor lives on the stack and serves this call only.
  return archive->ExtractToPath(itemIndex, path.c_str(), exists, &adaptor) ? S_OK : E_FAIL;
}

HRESULT CQVUnzip::ExtractToHandle(HANDLE file, IQVZipProgress* progress) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return E_INVALIDARG;
  return GuardedCall([&]() -> HRESULT {
    if (!HasCurrentItem()) return E_HANDLE;
    CZipInfoCallbackAdaptor adaptor(progress);
    return archive->ExtractToHandle(itemIndex, file, &adaptor) ? S_OK : E_FAIL;
  });
}

HRESULT CQVUnzip::ExtractToBuffer(void* buffer, ULONG length, IQVZipProgress*) {
  // With no room no byte could ever arrive, and a caller looping until S_OK
  // would never stop.
  if (buffer == nullptr || length == 0) return E_INVALIDARG;
  return GuardedCall([&]() -> HRESULT {
    if (!HasCurrentItem()) return E_HANDLE;
    // An item of 10 bytes read 4 at a time gives S_FALSE, S_FALSE, S_OK. S_FALSE passes SUCCEEDED,
    // so callers must compare with S_OK to find the end.
    switch (archive->ReadPiece(itemIndex, buffer, length)) {
      case CZipReader::PieceResult::kDone:
        return S_OK;
      case CZipReader::PieceResult::kMore:
        return S_FALSE;
      default:
        return E_FAIL;
    }
  });
}

bool CQVUnzip::HasCurrentItem() const {
  // The casts turn -1 into 0xFFFFFFFF, above any count, so one comparison rejects both "no item"
  // and "past the end".
  return archive && static_cast<ULONG>(itemIndex) < static_cast<ULONG>(itemCount);
}

// Zeroing the bytes requires ArchiveItem to stay plain data; a member with a constructor, such as
// a WString, would be corrupted.
void CQVUnzip::ClearCurrentItem() { std::memset(&currentItem, 0, sizeof(currentItem)); }

HRESULT CQVUnzip::CurrentItemCrc(DWORD& crc) {
  return GuardedCall([&]() -> HRESULT {
    uint32_t value = 0;
    // The value goes through a local, so `crc` is unchanged on failure.
    if (!HasCurrentItem() || !archive->ItemCrc(itemIndex, value)) return E_FAIL;
    crc = value;
    return S_OK;
  });
}

}  // namespace Orvane
