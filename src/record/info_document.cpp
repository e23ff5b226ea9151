/*
 * Turns a backup record into JSON text inside an archive and back. On the way out StoreInfoEntry
 * has InfoWriter fill a document, converts its text to UTF-8 and adds it as an entry. On the way
 * in LoadInfoEntry extracts the entry, ReadInfoText converts and parses it, and InfoReader fills
 * the record, with ParseDigestText decoding the digests. Writer and reader must agree on the
 * member names, and the functions keep no state between calls.
 */
#include "record/info_document.h"

#include <new>
#include <vector>

#include "common/hresult.h"
#include "path/folder_macros.h"

namespace Orvane {

namespace {

// The document's numbers are signed 32-bit, so words pass through with their bits unchanged:
// 0xFFFFFFFF is written as -1, and AsWord turns it back into 0xFFFFFFFF.
int32_t AsLong(DWORD word) { return static_cast<int32_t>(word); }
DWORD AsWord(int32_t number) { return static_cast<DWORD>(number); }

WString HexText(const BYTE* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  WString text;
  for (size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<WCHAR>(digits[bytes[i] >> 4]));
    text.push_back(static_cast<WCHAR>(digits[bytes[i] & 0x0F]));
  }
  return text;
}

WString CrcText(DWORD crc) {
  // Shifting puts the most significant byte first whatever the machine's byte order, and leading
  // zeros stay: 0x0012ABCD gives "0012abcd". ParseDigestText relies on this order.
  BYTE bytes[4] = {static_cast<BYTE>(crc >> 24), static_cast<BYTE>(crc >> 16), static_cast<BYTE>(crc >> 8),
                   static_cast<BYTE>(crc)};
  return HexText(bytes, 4);  // "%08x"
}

// Gives callers a pointer that is never null. They copy the text within the same expression, while
// the handle is still alive.
const WCHAR* TextOf(const QvJson::Handle& handle) {
  const WCHAR* text = handle.GetString();
  return text != nullptr ? text : TEXT("");
}

int HexDigit(WCHAR c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A 64-bit time does not fit one signed 32-bit number, so it is split over two members that
// GetTime joins again.
void SetTime(QvJson::Handle& upload, const WCHAR* high, const WCHAR* low, const FILETIME& time) {
  upload.Member(high).SetLong(AsLong(time.dwHighDateTime));
  upload.Member(low).SetLong(AsLong(time.dwLowDateTime));
}

FILETIME GetTime(QvJson::Handle& upload, const WCHAR* high, const WCHAR* low) {
  FILETIME time;
  time.dwHighDateTime = AsWord(upload.Member(high).GetLong());
  time.dwLowDateTime = AsWord(upload.Member(low).GetLong());
  return time;
}

}  // namespace

// The path comes from the whole string, not from the record's field, which may be cut. The members
// "comment" and "nmpath" are written but not read back by InfoReader, and the archive's own size
// is not written at all.
HRESULT InfoWriter(const BackupRecordWithPath& source, QvJson::Document& document) {
  const BackupRecord& record = source.record;
  WString md5 = HexText(record.md5, sizeof record.md5);
  WString crc = CrcText(record.crc32);
  WString macroPath;
  ToMacroForm(source.path.c_str(), FolderMacros(), macroPath);

  QvJson::Handle upload = document.Member(TEXT("upload"));
  SetTime(upload, TEXT("backup_time_high"), TEXT("backup_time_low"), record.backup_time);
  upload.Member(TEXT("comment")).SetString(TEXT(""));
  upload.Member(TEXT("crc32")).SetString(crc.c_str());
  SetTime(upload, TEXT("create_time_high"), TEXT("create_time_low"), record.create_time);
  upload.Member(TEXT("file")).SetString(record.file);
  upload.Member(TEXT("file_attributes")).SetLong(AsLong(record.file_attributes));
  upload.Member(TEXT("file_size_high")).SetLong(AsLong(record.file_size_high));
  upload.Member(TEXT("file_size_low")).SetLong(AsLong(record.file_size_low));
  upload.Member(TEXT("hash_flag")).SetLong(static_cast<int32_t>(record.hash_flag));
  SetTime(upload, TEXT("last_access_time_high"), TEXT("last_access_time_low"), record.last_access_time);
  SetTime(upload, TEXT("last_write_time_high"), TEXT("last_write_time_low"), record.last_write_time);
  upload.Member(TEXT("level")).SetLong(record.level);
  upload.Member(TEXT("md5")).SetString(md5.c_str());
  upload.Member(TEXT("nmpath")).SetString(macroPath.c_str());
  upload.Member(TEXT("path")).SetString(source.path.c_str());
  upload.Member(TEXT("trojan_name")).SetString(record.trojan_name);
  return S_OK;
}

// Fields without a member here, such as the archive size, keep the zeros of the initial state. A
// missing "file_attributes" does not keep its initial 128, because the 0 that is read overwrites
// it.
HRESULT InfoReader(QvJson::Document& document, BackupRecordWithPath& target) {
  InitBackupRecordWithPath(target);
  BackupRecord& record = target.record;
  QvJson::Handle upload = document.Member(TEXT("upload"));

  record.backup_time = GetTime(upload, TEXT("backup_time_high"), TEXT("backup_time_low"));
  record.file_attributes = AsWord(upload.Member(TEXT("file_attributes")).GetLong());
  record.create_time = GetTime(upload, TEXT("create_time_high"), TEXT("create_time_low"));
  record.last_access_time = GetTime(upload, TEXT("last_access_time_high"), TEXT("last_access_time_low"));
  record.last_write_time = GetTime(upload, TEXT("last_write_time_high"), TEXT("last_write_time_low"));
  record.file_size_high = AsWord(upload.Member(TEXT("file_size_high")).GetLong());
  record.file_size_low = AsWord(upload.Member(TEXT("file_size_low")).GetLong());
  record.level = upload.Member(TEXT("level")).GetLong();
  // Only the low byte is kept, so 257 reads as 1.
  record.hash_flag = static_cast<BYTE>(upload.Member(TEXT("hash_flag")).GetLong() & 0xFF);

  target.path = TextOf(upload.Member(TEXT("path")));
  CopyBoundedText(record.path, target.path.c_str());
  CopyBoundedText(record.file, TextOf(upload.Member(TEXT("file"))));
  CopyBoundedText(record.trojan_name, TextOf(upload.Member(TEXT("trojan_name"))));

  // A malformed digest text leaves both digests zero.
  WString digests = TextOf(upload.Member(TEXT("md5")));
  digests += TextOf(upload.Member(TEXT("crc32")));
  // The result can be ignored because a failure stores nothing and the initial state above has
  // already zeroed both digests.
  ParseDigestText(digests.c_str(), record.md5, record.crc32);
  return S_OK;
}

HRESULT StoreInfoEntry(IQVZip* writer, const BackupRecordWithPath& record) {
  if (writer == nullptr) return E_POINTER;
  WString text;
  {
    QvJson::Document document;
    InfoWriter(record, document);
    text = document.ToText();
  }
  // Four bytes per unit always suffice; the exact size is asked for only if
  // the system says otherwise.
  int capacity = static_cast<int>((text.size() + 1) * 4);
  std::vector<char> bytes(static_cast<size_t>(capacity));
  int written = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), capacity, nullptr, nullptr);
  // Only a buffer that is too small is worth a second try; other failures leave written at 0 and
  // are returned below.
  if (written == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    capacity = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (capacity > 0) {
      bytes.resize(static_cast<size_t>(capacity));
      written = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), capacity, nullptr, nullptr);
    }
  }
  if (written == 0) return HResultFromLastError();
  // The entry ends before the terminating zero.
  return writer->AddBuffer(bytes.data(), static_cast<ULONG>(written - 1), kInfoEntryName, nullptr);
}

HRESULT LoadInfoEntry(IQVUnzip* reader, BackupRecordWithPath& record) {
  if (reader == nullptr) return E_POINTER;
  if (!reader->FindFirst(kInfoEntryName)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  ULONGLONG size = 0;
  HRESULT hr = reader->GetItemSize(&size);
  if (FAILED(hr)) return hr;
  // Checked before allocating, so a size stated by the archive cannot ask for more than 1 MiB and
  // one byte. It also makes the casts to size_t and ULONG lossless.
  if (size > kMaxInfoDocument) return E_FAIL;

  std::vector<char> bytes;
  try {
    bytes.resize(static_cast<size_t>(size) + 1);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  hr = reader->ExtractToBuffer(bytes.data(), static_cast<ULONG>(size), nullptr);
  if (FAILED(hr)) return hr;
  // ReadInfoText finds the end of the text by its zero, which the entry itself does not contain;
  // the extra byte allocated above holds it.
  bytes[static_cast<size_t>(size)] = 0;
  return ReadInfoText(bytes.data(), record);
}

// The bytes must not be null and must end in a zero. The record is first touched by InfoReader,
// after conversion and parsing have succeeded.
HRESULT ReadInfoText(const char* bytes, BackupRecordWithPath& record) {
  // One unit per byte always suffices; the exact size only if the system says otherwise.
  size_t length = 0;
  while (bytes[length] != 0) ++length;
  int capacity = static_cast<int>(length) + 1;
  std::vector<WCHAR> text(static_cast<size_t>(capacity));
  int converted = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text.data(), capacity);
  if (converted == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    capacity = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, nullptr, 0);
    if (capacity > 0) {
      text.resize(static_cast<size_t>(capacity));
      converted = MultiByteToWideChar(CP_UTF8, 0, bytes, -1, text.data(), capacity);
    }
  }
  if (converted == 0) return HResultFromLastError();

  QvJson::Document document;
  if (!document.Parse(text.data())) return E_FAIL;
  return InfoReader(document, record);
}

// Decodes pairs of digits into a local buffer first, so a bad digit leaves the outputs alone. A
// short text is no error: the remaining bytes are zero, and null or empty text gives zero digests.
// A single digit left at the end is ignored ("abc" yields only the byte 0xAB), as is anything
// after 40 digits.
HRESULT ParseDigestText(const WCHAR* text, BYTE (&md5)[16], DWORD& crc32) {
  BYTE bytes[20] = {};
  size_t produced = 0;
  if (text != nullptr) {
    for (const WCHAR* p = text; produced < 20 && p[0] != 0 && p[1] != 0; p += 2) {
      int high = HexDigit(p[0]);
      int low = HexDigit(p[1]);
      if (high < 0 || low < 0) return E_FAIL;
      bytes[produced++] = static_cast<BYTE>((high << 4) | low);
    }
  }
  for (size_t i = 0; i < 16; ++i) md5[i] = bytes[i];
  // The last four bytes are joined most significant first, the reverse of CrcText: 00 12 AB CD
  // becomes 0x0012ABCD.
  crc32 = (static_cast<DWORD>(bytes[16]) << 24) | (static_cast<DWORD>(bytes[17]) << 16) |
          (static_cast<DWORD>(bytes[18]) << 8) | bytes[19];
  return S_OK;
}

}  // namespace Orvane
