#include "store/archive_naming.h"

#include <limits>

#include "common/store_names.h"
#include "path/directory_finder.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"

namespace Orvane {

namespace {

constexpr WCHAR kHexDigits[] = TEXT("0123456789abcdef");
// 30 days in units of 100 ns.
constexpr ULONGLONG kRetentionWindow = 30ULL * 24 * 60 * 60 * 10000000ULL;
// Temporary names keep this much of the path they are made from.
constexpr size_t kTemporaryStemLength = 220;

void AppendHexByte(WString& text, BYTE value) {
  text.push_back(kHexDigits[value >> 4]);
  text.push_back(kHexDigits[value & 0x0F]);
}


}  // namespace

WString ArchiveName(const BYTE (&md5)[16], DWORD crc32) { return FormatArchiveName<WString>(md5, crc32); }

HRESULT BuildArchivePath(const BYTE (&md5)[16], DWORD crc32, WString& path) {
  WString folder;
  HRESULT result = EnsureQuarantineFolder(folder);
  if (FAILED(result)) return result;
  AppendComponent(folder, ArchiveName(md5, crc32).c_str());
  // The caller's path changes only on success.
  path.swap(folder);
  return S_OK;
}

bool FindArchiveFile(const WString& path, DWORD& high, DWORD& low) {
  DirectoryFinder finder;
  high = low = 0;
  if (finder.StartSearch(path.c_str()) != 1) return false;
  high = finder.findData.nFileSizeHigh;
  low = finder.findData.nFileSizeLow;
  return true;
}

bool ParseArchiveName(const WCHAR* name, BYTE (&md5)[16], DWORD& crc32) {
  if (name == nullptr) return false;
  size_t length = 0;
  while (length <= kArchiveNameLength && name[length] != 0) ++length;
  uint32_t crc = 0;
  if (!ReadArchiveName(name, length, md5, &crc)) return false;
  crc32 = crc;
  return true;
}

bool OutsideRetentionWindow(const FILETIME& time) {
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  ULONGLONG now = FileTimeValue(nowTime);
  ULONGLONG t = FileTimeValue(time);
  if (t == 0) return true;
  // Only age expires a backup. One dated after now was made under a clock
  // that was wrong (or is wrong now): it is kept, and ages normally once the
  // clock has reached it.
  ULONGLONG latest = t > std::numeric_limits<ULONGLONG>::max() - kRetentionWindow
                         ? std::numeric_limits<ULONGLONG>::max()
                         : t + kRetentionWindow;
  return now > latest;
}

namespace {

// `stem`, ".", then the 32 digits of a new GUID's bytes in memory order.
HRESULT MakeUniqueName(WString stem, WString& name) {
  GUID guid;
  HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) return result;
  stem.push_back('.');
  const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
  for (size_t i = 0; i < sizeof guid; ++i) AppendHexByte(stem, bytes[i]);
  name.swap(stem);
  return S_OK;
}

}  // namespace

HRESULT MakeTemporaryName(const WString& path, WString& name) {
  if (path.empty()) return E_INVALIDARG;
  return MakeUniqueName(WString(path, 0, kTemporaryStemLength), name);
}

HRESULT MakeQuarantineTemporaryName(const WString& path, WString& name) {
  if (path.empty()) return E_INVALIDARG;
  HRESULT result = MakeUniqueName(path, name);
  if (SUCCEEDED(result)) name += kTemporaryExtension;
  return result;
}

}  // namespace Orvane
