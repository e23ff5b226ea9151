// Modules: loading vxbak.dll from beside the test program, as the module
// loads vxdb.dll from beside its host, and finding a module's own file.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "platform/win32.h"
#include "system_test_support.h"
#include "vxbak/vxbak.h"

namespace {

// Runs the loader functions against two real modules: the test program itself, which a null handle
// stands for, and a vxbak.dll in the same folder. Small helpers turn a handle into a path and
// build the DLL's path, and the tests compare the loader's answers with them. A handle found by
// name or by address has to equal the one the load returned. A load or a counted lookup adds a
// reference, and one FreeLibrary gives it back.
WString ModuleFileName(HMODULE module) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetModuleFileNameW(module, buffer, MAX_PATH);
  // The returned length leaves out the terminator. A failed call returns 0, which gives an empty
  // string here.
  return WString(buffer, n);
}

// The path of `name` in the test program's folder, built as the module does.
WString BesideTestProgram(const WCHAR* name) {
  WCHAR path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Both path calls edit the buffer in place, so the program's name has to go before the new one
  // is added: Z:\a\b\vxbak_tests becomes Z:\a\b, then Z:\a\b\vxbak.dll.
  PathRemoveFileSpecW(path);
  PathAppendW(path, name);
  return path;
}

// The tests use its address, not its result.
int AddressInsideTestProgram() { return 42; }

TEST(SystemModules, TestProgramFileName) {
  WString path = ModuleFileName(nullptr);
  // Stops the test before path[1] is read from a string that is too short.
  ASSERT_GT(path.size(), 3u);
  EXPECT_EQ(path[1], u':');
  EXPECT_EQ(WString(PathFindFileNameW(path.c_str())), u"vxbak_tests");
  EXPECT_TRUE(PathFileExistsW(path.c_str()));
  EXPECT_EQ(ModuleFileName(GetModuleHandleW(nullptr)), path);
}

TEST(SystemModules, FileNameTruncation) {
  WString full = ModuleFileName(nullptr);
  WCHAR buffer[8];
  // The marks show which cells the call wrote. It is told of 5 cells although the buffer has 8.
  std::fill(buffer, buffer + 8, u'#');
  SetLastError(0);
  // A cut path returns the size it was given, not the 4 characters kept: cells 0 to 3 hold text,
  // cell 4 the terminator, and cell 5 keeps its mark.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WString(buffer), full.substr(0, 4));  // cut and terminated
  EXPECT_EQ(buffer[5], u'#');
}

TEST(SystemModules, MissingAndInvalidFiles) {
  vxtest::CTempFolder folder;
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(folder.Windows("vxdb.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(folder.Windows("no/such/folder/vxdb.dll").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
  // the load reads it.
  std::ofstream(folder.Host() / "text.dll") << "not a module";
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(folder.Windows("text.dll").c_str()), nullptr);
  // A file that exists but is no module gets a different error from a missing one.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(SystemModules, LoadsTheModuleAndFindsItsExport) {
  WString path = BesideTestProgram(u"vxbak.dll");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  EXPECT_EQ(ModuleFileName(module), path);

  // Through void (*)(), the one function type that converts to any other
  // without a warning.
  auto factory = reinterpret_cast<PFN_QVBakCreateObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "QVBakCreateObject")));
  // A null pointer has to end the test here, because the next line calls through it.
  ASSERT_NE(factory, nullptr);
  // The call runs code inside the module, which shows that the address is usable. The null second
  // argument makes it fail, so no object is left to release.
  EXPECT_EQ(factory(IID_IQVZip, nullptr, 1), E_POINTER);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // What the module's dependencies define is not the module's export.
  EXPECT_EQ(GetProcAddress(module, "malloc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  // The same module is the same handle, found by name while loaded.
  HMODULE again = LoadLibraryW(path.c_str());
  EXPECT_EQ(again, module);
  // The lookup ignores case and adds no reference, so it needs no FreeLibrary.
  EXPECT_EQ(GetModuleHandleW(u"VXBAK.DLL"), module);

  // The module finds its own file from an address inside it.
  HMODULE fromAddress = nullptr;
  // With the from-address flag the second argument is an address, not a name, hence the cast. The
  // other flag leaves the reference count alone.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(factory), &fromAddress));
  EXPECT_EQ(fromAddress, module);
  EXPECT_EQ(WString(PathFindFileNameW(ModuleFileName(fromAddress).c_str())), u"vxbak.dll");

  // Two loads gave one handle with two references, so it is freed twice. The factory pointer must
  // not be called after this.
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(SystemModules, HandleFromAnAddressInsideTheTestProgram) {
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&AddressInsideTestProgram), &module));
  EXPECT_EQ(module, GetModuleHandleW(nullptr));
  EXPECT_EQ(ModuleFileName(module), ModuleFileName(nullptr));

  // Counted form: a FreeLibrary balances it.
  HMODULE counted = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(&AddressInsideTestProgram), &counted));
  EXPECT_EQ(counted, module);
  EXPECT_TRUE(FreeLibrary(counted));
}

TEST(SystemModules, BadHandlesAndArguments) {
  // The address of a local variable serves as a handle that no load returned.
  int notAModule = 0;
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "QVBakCreateObject"), nullptr);
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&notAModule), buffer, MAX_PATH), 0u);

  // Starts as a non-null value, so the null found after the call must have been written by the
  // failing call.
  HMODULE module = reinterpret_cast<HMODULE>(&notAModule);
  SetLastError(0);
  // Pinning a module and leaving its count unchanged contradict each other, so the pair of flags
  // is refused.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr,
                                  &module));
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  auto heap = std::make_unique<int>(0);  // an address inside no module
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(heap.get()), &module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(u"no-such-module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
