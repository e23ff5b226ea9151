#include "index/database_file.h"

#include "common/hresult.h"
#include "common/unique_handle.h"
#include "path/directory_finder.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"

namespace Orvane {

namespace {

// The engine's files beside the database, by suffix; the database itself first.
constexpr const WCHAR* kCompanionSuffixes[] = {TEXT(""), TEXT("-wal"), TEXT("-shm"), TEXT("-journal")};
constexpr int kMaxAsideAttempts = 100;

// Filled from the right, so 7 at width 2 gives "07"; higher digits are dropped, and `width` must
// not exceed the buffer's 10.
void AppendDigits(WString& text, unsigned value, int width) {
  WCHAR digits[10];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<WCHAR>('0' + value % 10);
    value /= 10;
  }
  text.append(digits, static_cast<size_t>(width));
}

// ".damaged-20240131T235959Z"
WString DamagedSuffix() {
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  WString suffix(TEXT(".damaged-"));
  AppendDigits(suffix, now.wYear, 4);
  AppendDigits(suffix, now.wMonth, 2);
  AppendDigits(suffix, now.wDay, 2);
  suffix.push_back('T');
  AppendDigits(suffix, now.wHour, 2);
  AppendDigits(suffix, now.wMinute, 2);
  AppendDigits(suffix, now.wSecond, 2);
  suffix.push_back('Z');
  return suffix;
}

// A leftover companion alone makes the name unusable, since the move does not overwrite and would
// fail partway through the set.
bool NameTaken(const WString& aside) {
  for (const WCHAR* suffix : kCompanionSuffixes) {
    if (PathExists(aside + suffix)) return true;
  }
  return false;
}

// Moves the database and its companions to `aside`; on a failure moves back
// what was moved. S_OK or the failure.
HRESULT MoveDatabaseFiles(const WString& path, const WString& aside) {
  size_t moved = 0;
  HRESULT result = S_OK;
  for (; moved < std::size(kCompanionSuffixes); ++moved) {
    const WCHAR* suffix = kCompanionSuffixes[moved];
    WString from = path + suffix;
    if (moved > 0 && !PathExists(from)) continue;  // companions come and go
    if (!MoveFileExW(from.c_str(), (aside + suffix).c_str(), 0)) {
      result = HResultFromLastError();
      break;
    }
  }
  if (SUCCEEDED(result)) return S_OK;
  // `moved` is the index that failed, so undoing starts one below it: a failure at 2 ("-shm")
  // restores 1, then 0. Skipped companions have nothing to restore.
  while (moved-- > 0) {
    const WCHAR* suffix = kCompanionSuffixes[moved];
    WString back = aside + suffix;
    if (PathExists(back)) MoveFileExW(back.c_str(), (path + suffix).c_str(), 0);
  }
  return result;
}

// "<path>.<32 hexadecimal digits>.tmp": a temporary name that the stale-file
// sweep of the quarantine folder removes should a crash leave it behind.
HRESULT MakeTemporaryProbeName(const WString& path, WString& name) {
  GUID guid;
  HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result)) return result;
  static constexpr WCHAR kHex[] = TEXT("0123456789abcdef");
  name = path;
  name.push_back('.');
  const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
  for (size_t i = 0; i < sizeof guid; ++i) {
    name.push_back(kHex[bytes[i] >> 4]);
    name.push_back(kHex[bytes[i] & 0x0F]);
  }
  name += TEXT(".tmp");
  return S_OK;
}

}  // namespace

HRESULT PrepareDatabaseFile(const WString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return HResultFromError(error);
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Valid()) {
      file.Reset();
      RestrictQuarantineItem(path.c_str());
      return S_OK;
    }
    error = GetLastError();
    // Another opening made it meanwhile: it is checked as an existing one.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return HResultFromError(error);
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED);
  }
  // The file itself is not opened: closing any descriptor of it would drop
  // the locks that the engine's connections of this process hold on it
  // (POSIX ties them to the process, not to the descriptor). A file made and
  // removed beside it tells whether the folder can take the engine's writes.
  WString probe;
  HRESULT result = MakeTemporaryProbeName(path, probe);
  if (FAILED(result)) return result;
  UniqueHandle file(CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return HResultFromLastError();
  file.Reset();
  DeleteFileW(probe.c_str());
  return S_OK;
}

bool DatabaseFileIsALink(const WString& path) {
  for (const WCHAR* suffix : kCompanionSuffixes) {
    DirectoryFinder entry;
    if (entry.StartSearch((path + suffix).c_str()) == 1 &&
        (entry.findData.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return true;
    }
  }
  return false;
}

HRESULT SetDamagedDatabaseAside(const WString& path, WString* aside) {
  WString base = path + DamagedSuffix();
  for (int attempt = 1; attempt <= kMaxAsideAttempts; ++attempt) {
    WString name = base;
    // The stamp counts whole seconds, so a second set in the same second gets "-2".
    if (attempt > 1) {
      name.push_back('-');
      for (WCHAR c : std::to_string(attempt)) name.push_back(c);
    }
    if (NameTaken(name)) continue;
    // Only a taken name leads to another attempt; a failed move ends the search.
    HRESULT result = MoveDatabaseFiles(path, name);
    if (SUCCEEDED(result) && aside != nullptr) aside->swap(name);
    return result;
  }
  return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
}

}  // namespace Orvane
