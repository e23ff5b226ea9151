// OpenedFolder on Windows: the folder's path, and the path functions for
// every step. Links (reparse points) are left to the system: making one
// needs a privilege there, and the file functions resolve them themselves.
#include "platform/opened_folder.h"

namespace vxplat {

namespace {

bool IsSeparator(WCHAR c) { return c == L'\\' || c == L'/'; }

// Keeps a name to one entry directly inside the folder: a separator or ".." would lead out of it,
// a colon would select a drive or a stream, and "*" or "?" would be a pattern. "a.txt" passes;
// "..\a.txt" and "C:" do not.
bool ValidEntryName(LPCWSTR name) {
  if (name == nullptr || *name == 0) return false;
  WString text(name);
  if (text == L"." || text == L"..") return false;
  return text.find_first_of(L"\\/:*?\"<>|") == WString::npos;
}

// For use after a failed call: the fallback stands in when no last error was set, so a failure
// cannot come back as ERROR_SUCCESS.
DWORD LastErrorOr(DWORD fallback) {
  DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

// Creates the folders missing on the way to `folder`, from the first below
// its root.
DWORD CreateFolders(const WString& folder) {
  DWORD attributes = GetFileAttributesW(folder.c_str());
  // The recursion ends at the first ancestor that exists. A file in that place gives
  // ERROR_PATH_NOT_FOUND, since no folder can be created below it.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
  size_t cut = folder.find_last_of(L"\\/");
  // Stops before the root. For "C:\a\b" the cut at 4 leads to "C:\a"; there the cut at 2 follows a
  // colon, so "C:" is not tried, and "C:\a" is created before "C:\a\b".
  if (cut != WString::npos && cut > 0 && folder[cut - 1] != L':' && !IsSeparator(folder[cut - 1])) {
    DWORD error = CreateFolders(folder.substr(0, cut));
    if (error != ERROR_SUCCESS) return error;
  }
  // Another process may create the folder after the check above; that counts as success.
  if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return ERROR_SUCCESS;
  return LastErrorOr(ERROR_PATH_NOT_FOUND);
}

}  // namespace

// An empty path means that no folder is open. The handle and temporaryPresent are kept apart
// because the temporary file outlives its handle: PlaceTemporary closes the handle before
// renaming, and after a failed rename the file is still there to be deleted.
struct OpenedFolder::State {
  WString path;  // the folder, without a trailing separator (but "C:\")
  HANDLE temporary = INVALID_HANDLE_VALUE;
  WString temporaryName;
  bool temporaryPresent = false;

  WString Join(LPCWSTR name) const {
    WString joined = path;
    if (!joined.empty() && !IsSeparator(joined.back())) joined.push_back(L'\\');
    return joined + name;
  }
  void CloseTemporary() {
    if (temporary != INVALID_HANDLE_VALUE) CloseHandle(temporary);
    temporary = INVALID_HANDLE_VALUE;
  }
};

OpenedFolder::OpenedFolder() : state_(std::make_unique<State>()) {}

OpenedFolder::~OpenedFolder() { DiscardTemporary(); }

const WString& OpenedFolder::Path() const { return state_->path; }

DWORD OpenedFolder::Open(LPCWSTR path, bool createMissing, WString& name) {
  try {
    // Must come before the path is cleared: deleting the old temporary file joins its name to the
    // old folder's path.
    DiscardTemporary();
    state_->path.clear();
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    WString text(path);
    while (!text.empty() && IsSeparator(text.back())) text.pop_back();
    size_t cut = text.find_last_of(L"\\/");
    // A bare name lies in the current folder.
    WString leaf = cut == WString::npos ? text : text.substr(cut + 1);
    // "C:\" is refused here: stripped to "C:", it has no separator left, so the leaf is "C:" and
    // its colon is invalid.
    if (!ValidEntryName(leaf.c_str())) return ERROR_INVALID_NAME;
    WString folder = cut == WString::npos ? WString(L".") : text.substr(0, cut);
    // "C:\a.txt" is cut to "C:", which alone means the drive's current folder, and "\a.txt" to an
    // empty text; the added backslash makes each a root again.
    if (folder.empty() || folder.back() == L':') folder.push_back(L'\\');
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!createMissing) return ERROR_PATH_NOT_FOUND;
      DWORD error = CreateFolders(folder);
      if (error != ERROR_SUCCESS) return error;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return ERROR_PATH_NOT_FOUND;
    }
    state_->path = folder;
    name = leaf;  // the system matches names ignoring case itself
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD OpenedFolder::Attributes(LPCWSTR name, DWORD& attributes) const {
  if (state_->path.empty()) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(name)) return ERROR_INVALID_NAME;
  DWORD found = GetFileAttributesW(state_->Join(name).c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return LastErrorOr(ERROR_FILE_NOT_FOUND);
  attributes = found;
  return ERROR_SUCCESS;
}

DWORD OpenedFolder::RemoveFolder(LPCWSTR name) {
  if (state_->path.empty()) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(name)) return ERROR_INVALID_NAME;
  return RemoveDirectoryW(state_->Join(name).c_str()) ? ERROR_SUCCESS : LastErrorOr(ERROR_ACCESS_DENIED);
}

DWORD OpenedFolder::Delete(LPCWSTR name) {
  if (state_->path.empty()) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(name)) return ERROR_INVALID_NAME;
  WString path = state_->Join(name);
  // The plain attempt comes first, so attributes are changed only on a file that could not be
  // deleted as it was.
  if (DeleteFileW(path.c_str())) return ERROR_SUCCESS;
  // A read-only file is deleted all the same.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : LastErrorOr(ERROR_ACCESS_DENIED);
}

DWORD OpenedFolder::DeleteAtRestart(LPCWSTR name) {
  if (state_->path.empty()) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(name)) return ERROR_INVALID_NAME;
  // With this flag a null target asks the system to delete the entry at the next start.
  if (MoveFileExW(state_->Join(name).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return ERROR_SUCCESS;
  return LastErrorOr(ERROR_ACCESS_DENIED);
}

bool OpenedFolder::HasTemporary() const { return state_->temporaryPresent; }

DWORD OpenedFolder::Rename(LPCWSTR from, LPCWSTR to, bool replace) {
  if (state_->path.empty()) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(from) || !ValidEntryName(to)) return ERROR_INVALID_NAME;
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(state_->Join(from).c_str(), state_->Join(to).c_str(), flags)) return ERROR_SUCCESS;
  return LastErrorOr(ERROR_ACCESS_DENIED);
}

DWORD OpenedFolder::NewTemporaryName(WString& name) {
  GUID guid;
  HRESULT result = CoCreateGuid(&guid);
  // A Win32 error wrapped in an HRESULT is unwrapped, so 0x80070005 returns 5; a failure of
  // another facility has no Win32 code and becomes ERROR_GEN_FAILURE.
  if (FAILED(result)) return HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : ERROR_GEN_FAILURE;
  static constexpr WCHAR kDigits[] = L"0123456789abcdef";
  WString made(kTemporaryPrefix);
  const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
  // Sixteen bytes give 32 digits, high half first: 0xA7 adds "a7". They follow memory order, not
  // the usual printed form of a GUID.
  for (size_t i = 0; i < sizeof guid; ++i) {
    made.push_back(kDigits[bytes[i] >> 4]);
    made.push_back(kDigits[bytes[i] & 0x0F]);
  }
  made += kTemporarySuffix;
  name.swap(made);
  return ERROR_SUCCESS;
}

DWORD OpenedFolder::Flush() { return state_->path.empty() ? ERROR_INVALID_HANDLE : ERROR_SUCCESS; }

DWORD OpenedFolder::CreateTemporary(DWORD attributes, HANDLE& file) {
  try {
    DiscardTemporary();
    if (state_->path.empty()) return ERROR_INVALID_HANDLE;
    WString name;
    DWORD error = NewTemporaryName(name);
    if (error != ERROR_SUCCESS) return error;
    DWORD kept = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // CREATE_NEW fails rather than open a file that already has this name, and share mode 0 keeps
    // others out while the handle is open. A read-only attribute does not stop writing through the
    // handle that created the file.
    HANDLE handle = CreateFileW(state_->Join(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, kept | FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorOr(ERROR_ACCESS_DENIED);
    state_->temporary = handle;
    state_->temporaryName = name;
    state_->temporaryPresent = true;
    // The caller gets the same handle that the state holds. It must not close it: PlaceTemporary
    // or DiscardTemporary does, and the value is invalid after that.
    file = handle;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// An invalid name is refused with the handle still open. Once the rename is tried the handle is
// gone either way; on failure temporaryPresent stays set, so another call can retry or
// DiscardTemporary can delete the file.
DWORD OpenedFolder::PlaceTemporary(LPCWSTR name, bool replace) {
  if (!state_->temporaryPresent) return ERROR_INVALID_HANDLE;
  if (!ValidEntryName(name)) return ERROR_INVALID_NAME;
  // A file open without sharing cannot be renamed.
  state_->CloseTemporary();
  DWORD error = Rename(state_->temporaryName.c_str(), name, replace);
  if (error == ERROR_SUCCESS) state_->temporaryPresent = false;
  return error;
}

// The handle is closed first because a file open without sharing cannot be deleted. Calling this
// with no temporary file does nothing.
void OpenedFolder::DiscardTemporary() {
  state_->CloseTemporary();
  if (state_->temporaryPresent) Delete(state_->temporaryName.c_str());
  state_->temporaryPresent = false;
}

}  // namespace vxplat
