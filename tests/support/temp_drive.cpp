#include "support/temp_drive.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "common/unique_handle.h"
#include "platform/fault.h"

namespace vxtest {

namespace {

// The variable's value, and whether it was set at all. On POSIX the layer
// derives some Windows variables (TEMP, USERPROFILE) when they are unset; the
// process environment itself says whether one was really set, so that putting
// it back does not turn a derived value into a real one.
std::pair<bool, WString> ReadVariable(const WString& name) {
#if !defined(_WIN32)
  std::string narrow(name.begin(), name.end());
  if (std::getenv(narrow.c_str()) == nullptr) return {false, WString()};
#endif
  DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return {false, WString()};
  WString value(size, 0);
  DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  value.resize(length);
  return {true, value};
}

// The system's temporary folder, as a host path. On POSIX TEMP and TMP may
// hold Windows paths here, which std::filesystem::temp_directory_path would
// take for host ones.
std::filesystem::path TemporaryBase() {
#if defined(_WIN32)
  WCHAR temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  return std::filesystem::path(WString(temp, length));
#else
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
#endif
}

std::string MakeUniqueFolder() {
  std::filesystem::path base = TemporaryBase();
  std::random_device random;
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vxbak-test-";
    for (int i = 0; i < 8; ++i) name += digits[random() % (sizeof digits - 1)];
    std::filesystem::path folder = base / name;
    std::error_code error;
    if (std::filesystem::create_directory(folder, error)) return folder.string();
    if (error) break;
  }
  return std::string();
}

}  // namespace

void TempDriveTest::SetUp() {
  std::error_code ignored;
  previousFolder_ = std::filesystem::current_path(ignored).string();
  root_ = MakeUniqueFolder();
  ASSERT_FALSE(root_.empty()) << "cannot make a temporary folder";
  std::filesystem::create_directories(Host("c/ProgramData"));
  std::filesystem::create_directories(Host("d"));
  SetVariable("VXBAK_DRIVES", ("C=" + Host("c") + ";D=" + Host("d")).c_str());
  SetVariable("VXBAK_COMMON_APPDATA", Host("c/ProgramData").c_str());
}

void TempDriveTest::TearDown() {
  for (auto it = savedVariables_.rbegin(); it != savedVariables_.rend(); ++it) {
    SetEnvironmentVariableW(it->first.c_str(), it->second.first ? it->second.second.c_str() : nullptr);
  }
  savedVariables_.clear();
  std::error_code ignored;
  if (!previousFolder_.empty()) std::filesystem::current_path(previousFolder_, ignored);
  vxplat::ClearFaults();
  vxplat::ClearDiskSpaceOverride();
  if (!root_.empty()) {
    // Read-only files and folders must not keep the tree alive.
    for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow,
                                   ignored);
    }
    std::filesystem::remove_all(root_, ignored);
  }
}

void TempDriveTest::SetVariable(const char* name, const char* value) {
  WString wideName = W(name);
  bool saved = false;
  for (const auto& entry : savedVariables_) saved = saved || entry.first == wideName;
  if (!saved) savedVariables_.emplace_back(wideName, ReadVariable(wideName));
  WString wideValue = value != nullptr ? W(value) : WString();
  SetEnvironmentVariableW(wideName.c_str(), value != nullptr ? wideValue.c_str() : nullptr);
}

std::string TempDriveTest::Host(const std::string& relative) const {
  if (relative.empty()) return root_;
#if defined(_WIN32)
  std::string path = root_ + "\\" + relative;
  for (char& c : path) c = c == '/' ? '\\' : c;
  return path;
#else
  return root_ + "/" + relative;
#endif
}

WString TempDriveTest::W(const char* utf8) {
  // UTF-8 to UTF-16 by hand, so that the fixture needs nothing but the test's text.
  WString out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8);
  while (*s != 0) {
    char32_t c = *s++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0) c &= 0x3F >> extra;
    for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i) c = (c << 6) | (*s++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (c >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(c));
    }
  }
  return out;
}

WString TempDriveTest::Win(const char* relativeBelowC) const {
#if defined(_WIN32)
  // Windows cannot give one process a drive letter of its own: "C:" is the
  // temporary folder's c\ there.
  return W(Host("c").c_str()) + TEXT("\\") + W(relativeBelowC);
#else
  return TEXT("C:\\") + W(relativeBelowC);
#endif
}

void TempDriveTest::PutFile(const WString& winPath, const std::string& bytes) {
  // Create the folders on the way, as far as they are missing.
  for (size_t slash = winPath.find('\\', 3); slash != WString::npos; slash = winPath.find('\\', slash + 1)) {
    CreateDirectoryW(winPath.substr(0, slash).c_str(), nullptr);
  }
  Orvane::UniqueHandle file(
      CreateFileW(winPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.Valid()) << "cannot create the file, error " << GetLastError();
  DWORD written = 0;
  BOOL ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  file.Reset();
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write the file, error " << GetLastError();
}

std::string TempDriveTest::GetFile(const WString& winPath) {
  std::string bytes;
  Orvane::UniqueHandle file(CreateFileW(winPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file.Valid()) << "cannot open the file, error " << GetLastError();
  if (!file.Valid()) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

bool GiveToUser(const std::string& hostPath, int uid) {
#if defined(_WIN32)
  (void)hostPath;
  (void)uid;
  return false;
#else
  std::string command =
      "chown -h " + std::to_string(uid) + ":" + std::to_string(uid) + " '" + hostPath + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
#endif
}

}  // namespace vxtest
