#include "archive/extraction_target.h"

namespace Orvane {

namespace {

constexpr int kNameAttempts = 16;

// "~vx" and eight hexadecimal digits of a random number, ".tmp": short, so
// that a target near the path limit still has room beside it.
bool TemporaryName(const WString& target, WString& name) {
  GUID random;
  if (FAILED(CoCreateGuid(&random))) return false;
  size_t separator = target.find_last_of(TEXT("/\\"));
  name.assign(target, 0, separator == WString::npos ? 0 : separator + 1);
  name.append(TEXT("~vx"));
  for (int shift = 28; shift >= 0; shift -= 4) {
    DWORD digit = (random.Data1 >> shift) & 0xF;
    name.push_back(static_cast<WCHAR>(digit < 10 ? '0' + digit : 'a' + digit - 10));
  }
  name.append(TEXT(".tmp"));
  return name.size() < MAX_PATH;
}

HANDLE CreateExclusively(const WString& path, DWORD attributes) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
}

}  // namespace

CExtractionTarget::~CExtractionTarget() {
  file_.Reset();
  RemoveTemporary();
}

bool CExtractionTarget::Create(const WString& target, DWORD attributes, bool replace) {
  target_ = target;
  temporary_.clear();
  if (!replace) {
    file_.Reset(CreateExclusively(target, attributes));
    return file_.Valid();
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    WString name;
    if (!TemporaryName(target, name)) return false;
    file_.Reset(CreateExclusively(name, attributes));
    if (file_.Valid()) {
      temporary_.swap(name);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool CExtractionTarget::Commit() {
  if (!file_.Valid()) return false;
  file_.Reset();
  if (temporary_.empty()) return true;
  if (!MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    RemoveTemporary();
    return false;
  }
  temporary_.clear();
  return true;
}

void CExtractionTarget::RemoveTemporary() {
  if (temporary_.empty()) return;
  // A read-only file cannot be deleted; it was ours from the start.
  SetFileAttributesW(temporary_.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(temporary_.c_str());
  temporary_.clear();
}

}  // namespace Orvane
