// A host program that defines functions of the same names as the helpers
// vxbak.dll exports, and exports them itself. The module's own calls must
// still reach the module's functions: the host writes and reads an archive
// through the module and fails when any of its stand-ins was called.
//   interposing_host FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

#include "vxbak/host_helpers.h"
#include "vxbak/vxbak.h"

namespace {

int g_strayCalls = 0;

int Stray() {
  ++g_strayCalls;
  return 0;
}

bool Check(bool condition, const char* what) {
  if (!condition) std::fprintf(stderr, "interposing_host: %s\n", what);
  return condition;
}

using Text = std::basic_string<WCHAR>;

Text Wide(const std::string& text) { return Text(text.begin(), text.end()); }

}  // namespace

// The host's own functions of the helpers' names; each fails and is counted.
extern "C" {
HANDLE CreateFileW(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  Stray();
  return INVALID_HANDLE_VALUE;
}
BOOL CloseHandle(HANDLE) { return Stray(); }
BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return Stray(); }
BOOL WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) { return Stray(); }
DWORD SetFilePointer(HANDLE, LONG, PLONG, DWORD) { return Stray(), INVALID_SET_FILE_POINTER; }
DWORD GetFileSize(HANDLE, LPDWORD) { return Stray(), INVALID_FILE_SIZE; }
DWORD GetLastError() { return Stray(), 5; }
BSTR SysAllocString(const OLECHAR*) { return Stray(), nullptr; }
BSTR SysAllocStringLen(const OLECHAR*, UINT) { return Stray(), nullptr; }
UINT SysStringLen(BSTR) { return static_cast<UINT>(Stray()); }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: interposing_host FOLDER\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::filesystem::path archivePath = folder / "interposed.zip";
  std::filesystem::remove(archivePath);
  Text archive = Wide(archivePath.string());

  bool ok = true;
  IQVZip* zip = nullptr;
  ok = Check(QVBakCreateObject(IID_IQVZip, reinterpret_cast<void**>(&zip), 1) == S_OK, "no archive writer") && ok;
  if (zip != nullptr) {
    ok = Check(zip->Create(archive.c_str(), "pw", nullptr) == S_OK, "Create failed") && ok;
    ok = Check(zip->AddBuffer("payload", 7, Wide("item.txt").c_str(), nullptr) == S_OK, "AddBuffer failed") && ok;
    zip->Release();
  }
  IQVUnzip* unzip = nullptr;
  ok = Check(QVBakCreateObject(IID_IQVUnzip, reinterpret_cast<void**>(&unzip), 1) == S_OK, "no archive reader") && ok;
  if (unzip != nullptr) {
    ok = Check(unzip->Open(archive.c_str(), "pw") == S_OK, "Open failed") && ok;
    ok = Check(unzip->FindFirst(nullptr) != FALSE, "no item") && ok;
    BSTR name = nullptr;
    ok = Check(unzip->GetItemName(&name) == S_OK, "GetItemName failed") && ok;
    SysFreeString(name);
    char buffer[16] = {};
    ok = Check(unzip->ExtractToBuffer(buffer, sizeof buffer, nullptr) == S_OK, "ExtractToBuffer failed") && ok;
    ok = Check(std::string(buffer) == "payload", "the item's bytes differ") && ok;
    unzip->Release();
  }
  ok = Check(g_strayCalls == 0, "the module called the host's functions instead of its own") && ok;
  std::filesystem::remove(archivePath);
  return ok ? 0 : 1;
}
