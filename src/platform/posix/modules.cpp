// Modules are shared objects loaded with the host's dynamic loader. Each
// loaded object has one handle object of its own kind (never a file handle),
// which counts the loads made through this layer, so that FreeLibrary unloads
// only what LoadLibraryW loaded.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"
#include "platform/posix/text_case.h"
#include "platform/posix/utf.h"

namespace {

constexpr uint32_t kModuleMagic = 0x4C444F4D;  // "MODL"

struct CModule {
  uint32_t magic = kModuleMagic;
  void* library = nullptr;  // the loader's handle
  std::string path;         // the object's file, absolute
  LONG loads = 0;           // LoadLibraryW and counted GetModuleHandleExW calls not yet freed
};

std::mutex g_modulesMutex;

// Loader handle -> handle object. Destroyed when this module unloads, so
// that loading and unloading it repeatedly leaks nothing.
std::map<void*, std::unique_ptr<CModule>>& Modules() {
  static std::map<void*, std::unique_ptr<CModule>> modules;
  return modules;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string AbsolutePath(const char* path) {
  char buffer[PATH_MAX];
  return ::realpath(path, buffer) != nullptr ? std::string(buffer) : std::string(path);
}

// The file of a loaded object; the main program has an empty name.
std::string FileOf(void* library) {
  link_map* map = nullptr;
  if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
      map->l_name[0] == 0) {
    return ExecutablePath();
  }
  return AbsolutePath(map->l_name);
}

// The handle object of `library`, made on first sight; with the lock held.
CModule* Register(void* library, const std::string& path, bool countLoad) {
  auto& modules = Modules();
  auto it = modules.find(library);
  if (it == modules.end()) {
    auto module = std::make_unique<CModule>();
    module->library = library;
    module->path = path;
    it = modules.emplace(library, std::move(module)).first;
  } else if (it->second->loads == 0) {
    // Not held by us: the loader may have reused the handle for another object.
    it->second->path = path;
  }
  if (countLoad) ++it->second->loads;
  return it->second.get();
}

// The handle object behind `handle`, or null if it is none; with the lock held.
CModule* Find(HMODULE handle) {
  for (auto& entry : Modules()) {
    if (entry.second.get() == handle) return entry.second.get();
  }
  return nullptr;
}

// Opens an object that is loaded already (one more loader reference), or
// null. An empty name is the main program.
void* OpenLoaded(const std::string& name, int extraFlags) {
  return ::dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD | extraFlags);
}

struct Search {
  std::u16string wanted;  // a file name or a full Windows path
  std::string found;      // the loader's name of the match
  bool matched = false;
  bool outOfMemory = false;
};

// Called by the loader with its lock held: nothing may unwind through it.
int MatchLoaded(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  try {
    bool isMain = info->dlpi_name == nullptr || info->dlpi_name[0] == 0;
    std::string file = isMain ? ExecutablePath() : AbsolutePath(info->dlpi_name);
    std::u16string windowsPath = vxplat::HostToWindowsPath(file);
    size_t slash = windowsPath.find_last_of(u'\\');
    std::u16string fileName = slash == std::u16string::npos ? windowsPath : windowsPath.substr(slash + 1);
    if (vxplat::EqualFolded(windowsPath, search->wanted) || vxplat::EqualFolded(fileName, search->wanted)) {
      search->found = isMain ? std::string() : std::string(info->dlpi_name);
      search->matched = true;
      return 1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    search->outOfMemory = true;
    return 1;
  }
}

// Opens the loaded object named `moduleName` (null: the main program).
void* OpenByName(LPCWSTR moduleName, int extraFlags) {
  if (moduleName == nullptr) return OpenLoaded(std::string(), extraFlags);
  Search search;
  search.wanted = moduleName;
  for (auto& c : search.wanted) {
    if (c == u'/') c = u'\\';
  }
  ::dl_iterate_phdr(MatchLoaded, &search);
  if (search.outOfMemory) throw std::bad_alloc();
  return search.matched ? OpenLoaded(search.found, extraFlags) : nullptr;
}

// The handle object of an object opened with OpenLoaded, which gives its
// loader reference back unless the load is to be counted.
HMODULE Adopt(void* library, bool countLoad) {
  std::string path = FileOf(library);
  CModule* module;
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    module = Register(library, path, countLoad);
  }
  if (!countLoad) ::dlclose(library);
  return module;
}

}  // namespace

extern "C" HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  if (fileName == nullptr) {
    vxplat::Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* library = nullptr;
  try {
    std::string host;
    DWORD error = 0;
    if (!vxplat::ResolvePath(fileName, vxplat::Resolve::Existing, host, error)) {
      vxplat::Fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_MOD_NOT_FOUND : error);
      return nullptr;
    }
    // An absolute path, so that the loader never searches its own folders.
    std::string path = AbsolutePath(host.c_str());
    if (path.empty() || path[0] != '/') {
      vxplat::Fail(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (::access(path.c_str(), R_OK) != 0) {
      vxplat::Fail(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      vxplat::Fail(ERROR_BAD_EXE_FORMAT);
      return nullptr;
    }
    std::string file = FileOf(library);
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    return Register(library, file, true);
  } catch (const std::bad_alloc&) {
    if (library != nullptr) ::dlclose(library);
    vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

extern "C" BOOL FreeLibrary(HMODULE module) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  void* library;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    CModule* found = Find(module);
    if (found == nullptr) return vxplat::Fail(ERROR_INVALID_HANDLE);
    if (found->loads == 0) return TRUE;  // not loaded through us: nothing of ours to release
    --found->loads;
    library = found->library;
    path = found->path;
  }
  // Unloading runs the module's destructors, which may call back into the
  // layer: no lock is held meanwhile.
  ::dlclose(library);
  std::lock_guard<std::mutex> lock(g_modulesMutex);
  auto it = Modules().find(library);
  if (it == Modules().end() || it->second->loads > 0) return TRUE;
  // The handle object goes with the object itself; one still loaded by
  // others keeps it, so that handles taken without a count stay valid.
  if (void* still = OpenLoaded(path, 0)) {
    ::dlclose(still);
    return TRUE;
  }
  Modules().erase(it);
  return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  void* library;
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    CModule* found = Find(module);
    if (found == nullptr) {
      vxplat::Fail(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    library = found->library;
  }
  // Ordinals (values below 0x10000) do not exist for shared objects.
  if (name == nullptr || reinterpret_cast<uintptr_t>(name) < 0x10000) {
    vxplat::Fail(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = ::dlsym(library, name);
  // The loader also searches the object's dependencies; an export is only
  // what the object itself defines.
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info;
  if (symbol == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
      ::dladdr1(symbol, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own) {
    vxplat::Fail(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

extern "C" HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  try {
    void* library = OpenByName(moduleName, 0);
    if (library == nullptr) {
      vxplat::Fail(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return Adopt(library, false);
  } catch (const std::bad_alloc&) {
    vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

extern "C" BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
  if (module != nullptr) *module = nullptr;
  if (vxplat::ShouldFail(__func__)) return FALSE;
  constexpr DWORD kKnown = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                           GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  bool pin = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
  bool unchanged = (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0;
  if (module == nullptr || (flags & ~kKnown) != 0 || (pin && unchanged)) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  try {
    int extra = pin ? RTLD_NODELETE : 0;
    void* library = nullptr;
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0) {
      Dl_info info;
      link_map* map = nullptr;
      if (::dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map != nullptr) {
        library = OpenLoaded(map->l_name != nullptr ? map->l_name : "", extra);
      }
    } else {
      library = OpenByName(moduleName, extra);
    }
    if (library == nullptr) return vxplat::Fail(ERROR_MOD_NOT_FOUND);
    // A pinned object stays for good, so there is no load to count.
    *module = Adopt(library, !pin && !unchanged);
    return TRUE;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (fileName == nullptr && size > 0) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  try {
    std::string host;
    if (module == nullptr) {
      host = ExecutablePath();
    } else {
      std::lock_guard<std::mutex> lock(g_modulesMutex);
      CModule* found = Find(module);
      if (found == nullptr) return vxplat::Fail(ERROR_INVALID_HANDLE);
      host = found->path;
    }
    if (host.empty()) return vxplat::Fail(ERROR_MOD_NOT_FOUND);
    std::u16string path = vxplat::HostToWindowsPath(host);
    if (path.size() < size) {
      std::memcpy(fileName, path.data(), path.size() * sizeof(WCHAR));
      fileName[path.size()] = 0;
      return static_cast<DWORD>(path.size());
    }
    // Too small: cut, terminated, and the buffer's size as the result.
    if (size > 0) {
      std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
      fileName[size - 1] = 0;
    }
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
