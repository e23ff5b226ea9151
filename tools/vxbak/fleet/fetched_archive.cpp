#include "fetched_archive.h"

#include <new>
#include <vector>

#include "common/hresult.h"
#include "digest.h"

namespace vxfleet {

namespace {

// The module takes no file larger than this, so no sound archive holds more.
constexpr ULONGLONG kLargestContent = 104857600;

}  // namespace

HRESULT CheckFetchedArchive(const vxcli::CModule& module, const WString& archivePath, const std::string& password,
                            const Md5Bytes& md5, DWORD crc32, std::string* problem) {
  vxcli::ComPtr<IQVUnzip> reader;
  HRESULT result = module.Create(IID_IQVUnzip, vxcli::PutVoid(reader));
  if (FAILED(result)) return *problem = "no archive reader (" + Orvane::HResultHex(result) + ")", result;
  result = reader->Open(archivePath.c_str(), password.c_str());
  if (FAILED(result)) return *problem = "it does not open as a backup archive", result;
  if (!reader->FindFirst(TEXT("pack.ovzip"))) return *problem = "it holds no pack.ovzip", E_FAIL;
  ULONGLONG size = 0;
  result = reader->GetItemSize(&size);
  if (FAILED(result)) return *problem = "its pack.ovzip has no readable size", result;
  if (size > kLargestContent) return *problem = "its pack.ovzip is larger than any backup", E_FAIL;
  try {
    // One call with a buffer of the item's size delivers it whole (S_OK).
    std::vector<BYTE> content(static_cast<size_t>(size) + 1);
    result = reader->ExtractToBuffer(content.data(), static_cast<ULONG>(size), nullptr);
    if (result != S_OK)
      return *problem = "its pack.ovzip does not extract (damaged, or a CRC-32 that does not match)", E_FAIL;
    CContentDigest digest;
    digest.Update(content.data(), static_cast<size_t>(size));
    Md5Bytes actual = digest.FinishMd5();
    if (actual != md5 || digest.Crc32() != crc32) {
      *problem = "its content has MD5 " + vxcli::HexBytes(actual.data(), actual.size()) + " and CRC-32 " +
                 vxcli::HexCrc(digest.Crc32()) + ", not the ones its name says";
      return E_FAIL;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return *problem = "not enough memory to check it", E_OUTOFMEMORY;
  }
}

}  // namespace vxfleet
