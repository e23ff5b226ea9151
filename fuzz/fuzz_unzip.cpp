// libFuzzer target: opens the input as an archive and walks, looks up and
// extracts every item in every way the reader offers. Hostile archives must
// end in failure results, never in a crash, a hang, an oversized allocation
// or a file outside the target folder, which lies two levels below the work
// folder so that a name climbing out of it still lands where it is seen.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "vxbak/vxbak.h"

namespace {

constexpr char kPassword[] = "fuzz";  // the seeds' archives are written under it
constexpr int kMostItems = 64;
constexpr int kMostPieces = 64;

struct Paths {
  std::filesystem::path root;
  WString archive;
  WString folder;
  WString scratch;
};

WString ModulePath(const std::filesystem::path& path) {
  std::string text = path.string();
  return WString(text.begin(), text.end());
}

const Paths& WorkPaths() {
  static const Paths paths = [] {
    auto root = std::filesystem::temp_directory_path() /
                ("fuzz_unzip." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(root / "outer" / "target");
    return Paths{root, ModulePath(root / "input.zip"), ModulePath(root / "outer" / "target"),
                 ModulePath(root / "scratch.bin")};
  }();
  return paths;
}

bool PutInput(const WString& path, const uint8_t* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  CloseHandle(file);
  return ok;
}

void ExerciseItem(IQVUnzip* unzip, const Paths& paths, std::vector<char>& buffer) {
  BSTR name = nullptr;
  if (unzip->GetItemName(&name) == S_OK) SysFreeString(name);
  ULONGLONG size = 0;
  unzip->GetItemSize(&size);
  // The buffer's size, never the size the item claims.
  HRESULT hr = S_FALSE;
  for (int piece = 0; hr == S_FALSE && piece < kMostPieces; ++piece) {
    hr = unzip->ExtractToBuffer(buffer.data(), static_cast<ULONG>(buffer.size()), nullptr);
  }
  unzip->ExtractToFolder(paths.folder.c_str(), nullptr, nullptr, TRUE);
  HANDLE scratch =
      CreateFileW(paths.scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (scratch != INVALID_HANDLE_VALUE) {
    unzip->ExtractToHandle(scratch, nullptr);
    CloseHandle(scratch);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Paths& paths = WorkPaths();
  if (!PutInput(paths.archive, data, size)) return 0;
  IQVUnzip* unzip = nullptr;
  if (QVBakCreateObject(IID_IQVUnzip, reinterpret_cast<void**>(&unzip), 1) != S_OK) return 0;
  static std::vector<char> buffer(64 * 1024);
  if (unzip->Open(paths.archive.c_str(), kPassword) == S_OK) {
    char comment[128];
    ULONG copied = 0;
    unzip->GetComment(comment, sizeof(comment), &copied);
    int items = 0;
    for (BOOL more = unzip->FindFirst(nullptr); more && items < kMostItems; more = unzip->FindNext(), ++items) {
      ExerciseItem(unzip, paths, buffer);
    }
    if (unzip->FindFirst(TEXT("PACK.OVZIP"))) ExerciseItem(unzip, paths, buffer);
  }
  unzip->Release();

  // Nothing may appear anywhere in the work folder but inside the target
  // folder, and the target folder is emptied for the next input.
  const std::filesystem::path target = paths.root / "outer" / "target";
  for (auto entry = std::filesystem::recursive_directory_iterator(paths.root);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    std::filesystem::path relative = entry->path().lexically_relative(paths.root);
    if (entry->path() == target) {
      entry.disable_recursion_pending();
    } else if (relative != "input.zip" && relative != "scratch.bin" && relative != "outer") {
      std::abort();
    }
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(target, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return 0;
}
