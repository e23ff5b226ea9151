// The fault-injection seam and the disk-space override.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "files_test_util.h"
#include "platform/fault.h"
#include "platform/fault_seams.h"
#include "platform/native.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Refused on every system, so that a misspelt name fails the test that gives it.
TEST(SeamNames, UnknownNamesAndDueCallsAreRefused) {
  // Differs from the real name in the case of its last letter alone, so names are matched exactly.
  EXPECT_THROW(vxplat::FailNext("MoveFileExw", ERROR_ACCESS_DENIED), std::invalid_argument);
  EXPECT_THROW(vxplat::FailNext("", ERROR_ACCESS_DENIED), std::invalid_argument);
  EXPECT_THROW(vxplat::FailNext(nullptr, ERROR_ACCESS_DENIED), std::invalid_argument);
  // Calls are counted from 1, so 0 names no call that could fail.
  EXPECT_THROW(vxplat::FailNext("MoveFileExW", ERROR_ACCESS_DENIED, 0), std::invalid_argument);
  EXPECT_NO_THROW(vxplat::FailNext("MoveFileExW", ERROR_ACCESS_DENIED));
  // The accepted fault is still waiting; without this it would fail the next MoveFileExW of some
  // later test.
  vxplat::ClearFaults();
}

// _vsnwprintf takes a va_list, which a lambda in the table below cannot build by itself; this
// passes its arguments on and hands back the result, -1 on failure.
int FormatWide(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

// The same bridge for _vscwprintf, which counts the characters the formatted text would need and
// writes nothing.
int CountWide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}

// Gives each test a file f.txt holding "x" and a probe that makes one call through the seam. Tests
// set their faults in their own bodies, after SetUp, so that preparing the file uses none of them
// up.
class Seam : public TempDriveTest {
 protected:
  // The base class comes first, since Win needs the temporary drive. GTEST_SKIP returns from SetUp
  // and keeps the test body from running, so the tests need not ask for the seam again.
  void SetUp() override {
    TempDriveTest::SetUp();
    if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam on this platform";
    PutFile(Win("f.txt"), "x");
  }
  // One call counts as one step towards a fault on GetFileAttributesW. The last error is left as
  // the call set it, for the caller to check.
  bool Attributes() { return GetFileAttributesW(Win("f.txt").c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(Seam, TheNthCallFailsThenCallsSucceedAgain) {
  // With 3, the first two calls pass, the third fails, and the fourth and fifth pass again: a
  // fault is used up by the call it strikes.
  vxplat::FailNext("GetFileAttributesW", ERROR_SHARING_VIOLATION, 3);
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Faults are counted by function name, so this call does not bring the fault nearer. Were it
  // counted, the second Attributes() below would fail instead of the third.
  EXPECT_TRUE(GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data));  // another function
  EXPECT_TRUE(Attributes());
  EXPECT_TRUE(Attributes());
  // Clears the error, so that the code checked below must come from the failing call.
  SetLastError(0);
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Attributes());
  EXPECT_TRUE(Attributes());

  // Due on the very next call, so the success after ClearFaults shows that it was really dropped.
  vxplat::FailNext("GetFileAttributesW", ERROR_ACCESS_DENIED);
  vxplat::ClearFaults();
  EXPECT_TRUE(Attributes());
}

// Both faults are due on the next call, but a call can report just one error. The one set first
// wins, and the other waits for the following call instead of being lost; the third call finds
// none left.
TEST_F(Seam, FaultsDueOnTheSameCallFailOneAfterTheOther) {
  vxplat::FailNext("GetFileAttributesW", ERROR_ACCESS_DENIED, 1);
  vxplat::FailNext("GetFileAttributesW", ERROR_SHARING_VIOLATION, 1);
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Attributes());
}

// Four threads make 25 calls each, 100 in all, so the 50th is certain to come, whichever thread
// makes it. Exactly one failure means that the count is neither lost nor used twice when calls
// overlap.
TEST_F(Seam, OneFaultFailsExactlyOneCallAcrossThreads) {
  vxplat::FailNext("GetFileAttributesW", ERROR_BUSY, 50);
  // Atomic because the threads share it; it is read after all of them have been joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!Attributes()) failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

// Every seam-aware function fails with the chosen error and does nothing else.
TEST_F(Seam, EveryFunctionHasTheSeam) {
  // Everything the cases need is prepared before the first fault is set, as most of these calls
  // have a seam themselves. The handle stays open through the whole table, which works because the
  // failing CloseHandle must not close it.
  UniqueHandle file(OpenForWriting(Win("f.txt"), OPEN_EXISTING));
  ASSERT_TRUE(file.Valid());
  WIN32_FIND_DATAW found;
  // Kept open for the FindNextFileW and FindClose cases and closed for real at the end.
  HANDLE search = FindFirstFileW(Win("*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD done = 0;
  LARGE_INTEGER large = {};
  FILETIME time = {1, 1};
  // The fields are year, month, day of week, day: 1 January 2020, a valid date, so the conversions
  // have no reason of their own to fail.
  SYSTEMTIME calendar = {2020, 1, 0, 1, 0, 0, 0, 0};
  WORD date = 0, dos = 0;
  WCHAR buffer[MAX_PATH];
  BY_HANDLE_FILE_INFORMATION info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  ULARGE_INTEGER space;
  HANDLE pipeRead, pipeWrite;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID sid = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  // An ACL is read as a structure with wider fields, which a plain byte array is not sure to be
  // aligned for.
  alignas(8) BYTE aclBuffer[256];
  PACL acl = reinterpret_cast<PACL>(aclBuffer);
  ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
  // Puts one entry at index 0, the one that the GetAce and DeleteAce cases name.
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, sid));
  ACL_SIZE_INFORMATION aclSize;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Not const, because SetNamedSecurityInfoW takes a pointer to writable text.
  WString folder = Win("");
  LPVOID ace = nullptr;
  GUID guid = {};
  CRITICAL_SECTION section;
  HMODULE module = nullptr;
  OSVERSIONINFOW version = {};
  DWORD consoleMode = 0;
  CONSOLE_SCREEN_BUFFER_INFO consoleInfo = {};
  // GetVersionExW goes by this size to tell which structure it was given, so it has to be filled
  // in before the call.
  version.dwOSVersionInfoSize = sizeof version;
  NETRESOURCEW resource = {};
  // A named variable, since the resource keeps only a pointer to the text, which must live as long
  // as the table is used.
  WString remote = W("\\\\server\\share");
  resource.lpRemoteName = remote.data();
  DWORD resourceSize = 0;
  LPWSTR system = nullptr;
  char narrow[16];
  const WString ini = Win("f.txt");
  // Functions report failure in different ways: FALSE, a null or invalid handle, a special size,
  // an error code or an HRESULT. Each lambda turns its function's own way into one bool, so that a
  // single loop can check them all.
  struct Case {
    const char* name;
    std::function<bool()> fails;  // true when the call reported failure
  } cases[] = {
      {"CreateFileW", [&] { return OpenForReading(Win("f.txt")) == INVALID_HANDLE_VALUE; }},
      {"CloseHandle", [&] { return !CloseHandle(file.Get()); }},
      {"ReadFile", [&] { return !ReadFile(file.Get(), &byte, 1, &done, nullptr); }},
      {"WriteFile", [&] { return !WriteFile(file.Get(), "y", 1, &done, nullptr); }},
      {"SetFilePointer",
       [&] { return SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; }},
      {"SetFilePointerEx", [&] { return !SetFilePointerEx(file.Get(), large, nullptr, FILE_BEGIN); }},
      {"GetFileSize", [&] { return GetFileSize(file.Get(), nullptr) == INVALID_FILE_SIZE; }},
      {"GetFileSizeEx", [&] { return !GetFileSizeEx(file.Get(), &large); }},
      {"GetFileInformationByHandle", [&] { return !GetFileInformationByHandle(file.Get(), &info); }},
      {"GetFileType", [&] { return GetFileType(file.Get()) == FILE_TYPE_UNKNOWN; }},
      {"GetFileTime", [&] { return !GetFileTime(file.Get(), nullptr, nullptr, &time); }},
      {"SetFileTime", [&] { return !SetFileTime(file.Get(), nullptr, nullptr, &time); }},
      {"SetEndOfFile", [&] { return !SetEndOfFile(file.Get()); }},
      {"FlushFileBuffers", [&] { return !FlushFileBuffers(file.Get()); }},
      {"CreatePipe", [&] { return !CreatePipe(&pipeRead, &pipeWrite, nullptr, 0); }},
      {"GetFileAttributesW", [&] { return !Attributes(); }},
      {"GetFileAttributesExW",
       [&] { return !GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data); }},
      {"SetFileAttributesW", [&] { return !SetFileAttributesW(Win("f.txt").c_str(), FILE_ATTRIBUTE_READONLY); }},
      {"CreateDirectoryW", [&] { return !CreateDirectoryW(Win("newdir").c_str(), nullptr); }},
      {"RemoveDirectoryW", [&] { return !RemoveDirectoryW(Win("ProgramData").c_str()); }},
      {"DeleteFileW", [&] { return !DeleteFileW(Win("f.txt").c_str()); }},
      {"MoveFileExW", [&] { return !MoveFileExW(Win("f.txt").c_str(), Win("g.txt").c_str(), 0); }},
      {"MoveFileW", [&] { return !MoveFileW(Win("f.txt").c_str(), Win("g.txt").c_str()); }},
      {"CopyFileW", [&] { return !CopyFileW(Win("f.txt").c_str(), Win("g.txt").c_str(), TRUE); }},
      {"GetDiskFreeSpaceExW", [&] { return !GetDiskFreeSpaceExW(Win("").c_str(), &space, nullptr, nullptr); }},
      {"GetLongPathNameW", [&] { return GetLongPathNameW(Win("f.txt").c_str(), buffer, MAX_PATH) == 0; }},
      {"GetShortPathNameW", [&] { return GetShortPathNameW(Win("f.txt").c_str(), buffer, MAX_PATH) == 0; }},
      {"GetFullPathNameW", [&] { return GetFullPathNameW(Win("f.txt").c_str(), MAX_PATH, buffer, nullptr) == 0; }},
      {"GetCurrentDirectoryW", [&] { return GetCurrentDirectoryW(MAX_PATH, buffer) == 0; }},
      {"SetCurrentDirectoryW", [&] { return !SetCurrentDirectoryW(Win("").c_str()); }},
      {"GetTempPathW", [&] { return GetTempPathW(MAX_PATH, buffer) == 0; }},
      {"FindFirstFileW", [&] { return FindFirstFileW(Win("*").c_str(), &found) == INVALID_HANDLE_VALUE; }},
      {"FindNextFileW", [&] { return !FindNextFileW(search, &found); }},
      {"FindClose", [&] { return !FindClose(search); }},
      {"FileTimeToSystemTime", [&] { return !FileTimeToSystemTime(&time, &calendar); }},
      {"SystemTimeToFileTime", [&] { return !SystemTimeToFileTime(&calendar, &time); }},
      {"FileTimeToLocalFileTime", [&] { return !FileTimeToLocalFileTime(&time, &time); }},
      {"LocalFileTimeToFileTime", [&] { return !LocalFileTimeToFileTime(&time, &time); }},
      {"SystemTimeToTzSpecificLocalTime",
       [&] { return !SystemTimeToTzSpecificLocalTime(nullptr, &calendar, &calendar); }},
      {"TzSpecificLocalTimeToSystemTime",
       [&] { return !TzSpecificLocalTimeToSystemTime(nullptr, &calendar, &calendar); }},
      {"FileTimeToDosDateTime", [&] { return !FileTimeToDosDateTime(&time, &date, &dos); }},
      {"DosDateTimeToFileTime", [&] { return !DosDateTimeToFileTime(0x0021, 0, &time); }},
      {"RestrictToOwner", [&] { return vxplat::RestrictToOwner(Win("f.txt").c_str()) == 4321u; }},
      {"SecureExistingFolder", [&] { return vxplat::SecureExistingFolder(Win("").c_str()) == 4321u; }},
      {"PathFileExistsW", [&] { return !PathFileExistsW(Win("f.txt").c_str()); }},
      {"SHGetFolderPathW",
       [&] { return SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer) == HRESULT_FROM_WIN32(4321); }},
      {"SHGetSpecialFolderPathW", [&] { return !SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_WINDOWS, FALSE); }},
      {"WNetGetResourceInformationW",
       [&] { return WNetGetResourceInformationW(&resource, nullptr, &resourceSize, &system) == 4321u; }},
      {"WideCharToMultiByte",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, TEXT("x"), 1, narrow, sizeof narrow, nullptr, nullptr) == 0; }},
      {"MultiByteToWideChar", [&] { return MultiByteToWideChar(CP_UTF8, 0, "x", 1, buffer, MAX_PATH) == 0; }},
      {"_vsnwprintf", [&] { return FormatWide(buffer, MAX_PATH, TEXT("%d"), 1) == -1; }},
      {"_vscwprintf", [&] { return CountWide(TEXT("%d"), 1) == -1; }},
      {"ExpandEnvironmentStringsW", [&] { return ExpandEnvironmentStringsW(TEXT("%PATH%"), buffer, MAX_PATH) == 0; }},
      {"GetEnvironmentVariableW", [&] { return GetEnvironmentVariableW(TEXT("PATH"), buffer, MAX_PATH) == 0; }},
      {"SetEnvironmentVariableW", [&] { return !SetEnvironmentVariableW(TEXT("VXBAK_SEAM_PROBE"), TEXT("1")); }},
      {"GetPrivateProfileIntW",
       [&] { return GetPrivateProfileIntW(TEXT("settings"), TEXT("level"), 77, ini.c_str()) == 77u; }},
      {"GetPrivateProfileStringW",
       [&] { return GetPrivateProfileStringW(TEXT("s"), TEXT("k"), TEXT("d"), buffer, MAX_PATH, ini.c_str()) == 0; }},
      {"LoadLibraryW", [&] { return LoadLibraryW(TEXT("vxdb.dll")) == nullptr; }},
      {"GetModuleHandleW", [&] { return GetModuleHandleW(nullptr) == nullptr; }},
      {"GetModuleHandleExW", [&] { return !GetModuleHandleExW(0, nullptr, &module); }},
      {"GetModuleFileNameW", [&] { return GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0; }},
      {"GetProcAddress", [&] { return GetProcAddress(GetModuleHandleW(nullptr), "main") == nullptr; }},
      {"FreeLibrary", [&] { return !FreeLibrary(GetModuleHandleW(nullptr)); }},
      {"CoCreateGuid", [&] { return CoCreateGuid(&guid) == HRESULT_FROM_WIN32(4321); }},
      {"StringFromGUID2", [&] { return StringFromGUID2(guid, buffer, MAX_PATH) == 0; }},
      {"SysAllocString", [&] { return SysAllocString(TEXT("x")) == nullptr; }},
      {"SysAllocStringLen", [&] { return SysAllocStringLen(TEXT("x"), 1) == nullptr; }},
      {"InitializeCriticalSectionAndSpinCount", [&] { return !InitializeCriticalSectionAndSpinCount(&section, 0); }},
      {"InitializeCriticalSection",
       [&] {
         // The function returns nothing, so an exception is its one way to report failure.
         try {
           InitializeCriticalSection(&section);
         } catch (const std::bad_alloc&) {
           return true;  // as Windows raises STATUS_NO_MEMORY
         }
         // Reached when the fault did not strike: the section then exists and has to be released
         // before the case is reported as failed.
         DeleteCriticalSection(&section);
         return false;
       }},
      {"GetVersionExW", [&] { return !GetVersionExW(&version); }},
      {"GetStdHandle", [&] { return GetStdHandle(STD_ERROR_HANDLE) == INVALID_HANDLE_VALUE; }},
      {"GetConsoleMode", [&] { return !GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &consoleMode); }},
      {"GetConsoleScreenBufferInfo",
       [&] { return !GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &consoleInfo); }},
      {"WriteConsoleW", [&] { return !WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), u"", 0, nullptr, nullptr); }},
      {"LocalAlloc", [&] { return LocalAlloc(0, 16) == nullptr; }},
      {"AllocateAndInitializeSid",
       [&] {
         // A variable of its own, so that the sid used by the other cases is not overwritten if
         // the call should succeed.
         PSID other = nullptr;
         return !AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &other);
       }},
      {"InitializeAcl",
       [&] {
         // A separate buffer, because initialising the shared ACL would drop the entry that later
         // cases rely on.
         alignas(8) BYTE other[64];
         return !InitializeAcl(reinterpret_cast<PACL>(other), sizeof other, ACL_REVISION);
       }},
      {"AddAccessAllowedAceEx", [&] { return !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, sid); }},
      {"AddAccessDeniedAceEx", [&] { return !AddAccessDeniedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, sid); }},
      {"GetAce", [&] { return !GetAce(acl, 0, &ace); }},
      {"DeleteAce", [&] { return !DeleteAce(acl, 0); }},
      {"GetAclInformation", [&] { return !GetAclInformation(acl, &aclSize, sizeof aclSize, AclSizeInformation); }},
      {"GetNamedSecurityInfoW",
       [&] {
         // Returns the error code itself instead of a BOOL, so the chosen number is looked for in
         // the result as well as in the last error.
         return GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &dacl, nullptr, &descriptor) == 4321u;
       }},
      {"SetNamedSecurityInfoW",
       [&] {
         return SetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                      nullptr) == 4321u;
       }},
  };
  // Collects the names that ran, for the comparison with kFaultSeams after the loop.
  std::set<std::string> tested;
  for (const auto& c : cases) {
    // The fault goes by name, so helper calls inside a lambda pass: for GetConsoleMode, the inner
    // GetStdHandle works as usual. FailNext throws on an unknown name, so a misspelt row cannot go
    // unnoticed.
    vxplat::FailNext(c.name, 4321);
    SetLastError(0);
    EXPECT_TRUE(c.fails()) << c.name;
    // Checked for every row, also where the function returns its error: the seam sets the last
    // error in either case.
    EXPECT_EQ(GetLastError(), 4321u) << c.name;
    tested.insert(c.name);
  }
  // Freed after the loop, since the cases that add entries to the ACL still pass it.
  FreeSid(sid);
  // Every name the seam accepts is one that fails its function (the POSIX
  // calls have tests of their own below).
  for (std::string_view seam : vxplat::kFaultSeams) {
    // The names of POSIX calls begin with a lower-case letter, as "fsync" does. "_vsnwprintf"
    // begins with an underscore, which lies outside 'a' to 'z', so it counts as a Windows function
    // and needs a row above.
    bool posixCall = !seam.empty() && seam[0] >= 'a' && seam[0] <= 'z';
    if (!posixCall) {
      EXPECT_EQ(tested.count(std::string(seam)), 1u) << seam << " has no case here";
    }
  }
  // Nothing was done by the failing calls.
  EXPECT_EQ(GetFileAttributesW(Win("f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  // The WriteFile case would have put "y" here, and the DeleteFileW, MoveFileExW and MoveFileW
  // cases would have taken the file away.
  EXPECT_EQ(GetFile(Win("f.txt")), "x");
  EXPECT_EQ(GetFileAttributesW(Win("newdir").c_str()), INVALID_FILE_ATTRIBUTES);
  // The target shared by the two moves and the copy.
  EXPECT_EQ(GetFileAttributesW(Win("g.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  // Succeeds only if the FindClose case left the search open.
  EXPECT_TRUE(FindClose(search));
}

// The layer's own POSIX calls take faults too (their number is an errno), so
// that its rollback paths can be seen to leave one file, never two or a part.
TEST_F(Seam, InnerCallsReachTheRollbackPaths) {
  // A target with known bytes, so that a failed replacement can be told from one that was done or
  // half done.
  PutFile(Win("g.txt"), "old");
  struct Case {
    const char* what;
    // Pairs of a POSIX call and the errno it fails with. Several calls can fail within one move:
    // with renameat2 giving EXDEV and unlink giving EACCES, the move turns to copying, cannot
    // remove its source, and has to take the copy back.
    std::vector<std::pair<const char*, int>> faults;
    std::function<BOOL()> call;
    // The Windows code that the errno is turned into: EIO gives ERROR_IO_DEVICE, EACCES gives
    // ERROR_ACCESS_DENIED and EXDEV gives ERROR_NOT_SAME_DEVICE.
    DWORD error;    // 0: the call succeeds
    const char* f;  // what f.txt and g.txt hold afterwards ("" when missing)
    const char* g;
  } cases[] = {
      {"a copy whose close fails is removed",
       {{"close", EIO}},
       [&] { return CopyFileW(Win("f.txt").c_str(), Win("h.txt").c_str(), TRUE); },
       ERROR_IO_DEVICE,
       "x",
       "old"},
      {"a failed rename leaves both",
       {{"rename", EACCES}},
       [&] { return MoveFileExW(Win("f.txt").c_str(), Win("g.txt").c_str(), MOVEFILE_REPLACE_EXISTING); },
       ERROR_ACCESS_DENIED,
       "x",
       "old"},
      {"another device without copying",
       {{"renameat2", EXDEV}},
       [&] { return MoveFileExW(Win("f.txt").c_str(), Win("h.txt").c_str(), 0); },
       ERROR_NOT_SAME_DEVICE,
       "x",
       "old"},
      {"another device: the copy goes when the source stays",
       {{"renameat2", EXDEV}, {"unlink", EACCES}},
       [&] { return MoveFileExW(Win("f.txt").c_str(), Win("h.txt").c_str(), MOVEFILE_COPY_ALLOWED); },
       ERROR_ACCESS_DENIED,
       "x",
       "old"},
  };
  for (const auto& c : cases) {
    // Different names are counted apart, so faults set together each strike the first call of
    // their own function.
    for (const auto& [call, error] : c.faults) vxplat::FailNext(call, static_cast<DWORD>(error));
    SetLastError(0);
    BOOL done = c.call();
    EXPECT_EQ(done != FALSE, c.error == 0) << c.what;
    // Read before the files are looked at, since those calls may change the last error.
    if (!done) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Dropped before the checks, which open and close files themselves: a "close" fault that had
    // not struck would otherwise spoil them.
    vxplat::ClearFaults();
    EXPECT_EQ(GetFile(Win("f.txt")), c.f) << c.what;
    EXPECT_EQ(GetFile(Win("g.txt")), c.g) << c.what;
    // In every row h.txt is either the target of a failed call or not used, so a file here would
    // be a copy that was not taken back.
    EXPECT_EQ(GetFileAttributesW(Win("h.txt").c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
  }

  // Moved by copying when the rename finds another device.
  vxplat::FailNext("renameat2", EXDEV);
  // Every row above left f.txt as it was, so it can be moved now. With no fault on unlink the
  // source goes, and the move ends with one file under the new name.
  ASSERT_TRUE(MoveFileExW(Win("f.txt").c_str(), Win("h.txt").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetFile(Win("h.txt")), "x");
  EXPECT_EQ(GetFileAttributesW(Win("f.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Seam, FailedCloseAndFlushAreReported) {
  // A plain handle instead of a UniqueHandle, as the test closes it itself and then closes it once
  // more on purpose.
  HANDLE file = OpenForWriting(Win("f.txt"), OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  vxplat::FailNext("fsync", EIO);
  EXPECT_FALSE(FlushFileBuffers(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  // Set after the flush has failed, which also shows that a failed flush leaves the handle open
  // and usable.
  vxplat::FailNext("close", EIO);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  EXPECT_FALSE(CloseHandle(file));  // the handle is gone all the same
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The override takes the available and the total bytes, and the free bytes are reported equal to
// the available ones. It stays in force until cleared, so the second half checks the real answers
// return.
TEST_F(Seam, DiskSpaceOverride) {
  ULARGE_INTEGER available, total, free;
  vxplat::OverrideDiskSpace(5000, 1ull << 30);
  ASSERT_TRUE(GetDiskFreeSpaceExW(Win("").c_str(), &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 5000u);
  EXPECT_EQ(total.QuadPart, 1ull << 30);
  EXPECT_EQ(free.QuadPart, 5000u);
  vxplat::ClearDiskSpaceOverride();
  ASSERT_TRUE(GetDiskFreeSpaceExW(Win("").c_str(), &available, &total, &free));
  // The real numbers differ from host to host, so just their order is checked: a caller may have
  // less available than is free, and no more can be free than the total.
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // A path to a file is refused, as the function wants a folder; the outputs that are not needed
  // may be null.
  EXPECT_FALSE(GetDiskFreeSpaceExW(Win("f.txt").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

}  // namespace
}  // namespace vxtest
