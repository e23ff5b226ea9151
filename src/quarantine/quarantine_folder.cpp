#include "quarantine/quarantine_folder.h"

#include <new>
#include <vector>

#include "common/hresult.h"
#include "common/store_names.h"
#include "common/unique_resource.h"
#include "log/debug_log.h"
#include "path/path.h"
#include "platform/native.h"
#include "platform/opened_folder.h"

namespace Orvane {

namespace {

// A SID from AllocateAndInitializeSid, freed with FreeSid.
struct SidTraits {
  using Value = PSID;
  static PSID Empty() { return nullptr; }
  static bool Live(PSID sid) { return sid != nullptr; }
  static void Close(PSID sid) { FreeSid(sid); }
};
using UniqueSid = UniqueResource<SidTraits>;

// The SID of `authority` with the given sub-authorities; empty on failure,
// with the thread's last error set.
UniqueSid MakeSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1) {
  UniqueSid sid;
  if (!AllocateAndInitializeSid(&authority, count, sub0, sub1, 0, 0, 0, 0, 0, 0, sid.Put())) sid.Release();
  return sid;
}

// A security descriptor that the system allocated, freed with LocalFree.
struct SecurityDescriptorTraits {
  using Value = PSECURITY_DESCRIPTOR;
  static PSECURITY_DESCRIPTOR Empty() { return nullptr; }
  static bool Live(PSECURITY_DESCRIPTOR descriptor) { return descriptor != nullptr; }
  static void Close(PSECURITY_DESCRIPTOR descriptor) { LocalFree(descriptor); }
};
using UniqueSecurityDescriptor = UniqueResource<SecurityDescriptorTraits>;

constexpr DWORD kInheritToAll = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr DWORD kEveryoneSidBytes = 8 + 4 * 1;  // S-1-1-0
constexpr DWORD kUsersSidBytes = 8 + 4 * 2;     // S-1-5-32-545

bool IsBareDrive(const WString& part) { return part.size() == 2 && part[1] == ':'; }

// Windows before 6.0 (XP and its server) gave a new folder in the common
// application-data folder write access for every user: replace that with
// the two entries below.
HRESULT ProtectOnOldWindows(const WString& path) {
  PACL current = nullptr;
  UniqueSecurityDescriptor descriptor;
  DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &current, nullptr, descriptor.Put());
  if (error != ERROR_SUCCESS || current == nullptr) return HResultFromError(error != 0 ? error : GetLastError());

  // Every entry of the current list goes: the new list replaces it whole. It
  // is not marked protected, so the parent's inheritable entries come back
  // as inherited ones.
  std::vector<DWORD> buffer((OldWindowsQuarantineAclSize() + 3) / 4);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  error = BuildOldWindowsQuarantineAcl(acl, static_cast<DWORD>(buffer.size() * 4));
  if (error != ERROR_SUCCESS) return HResultFromError(error);
  WString name(path);
  error = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  return error == ERROR_SUCCESS ? S_OK : HResultFromError(error);
}

}  // namespace

HRESULT GetQuarantineFolder(WString& path) {
  WCHAR buffer[MAX_PATH] = {};
  HRESULT result =
      SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer);
  if (FAILED(result)) return result;
  buffer[MAX_PATH - 1] = 0;
  // The product's data folder is "Vrad"; the quarantine folder is its
  // sibling, not its child.
  WString folder(buffer);
  AppendComponent(folder, TEXT("Vrad"));
  RemoveLastComponent(folder);
  AppendComponent(folder, kQuarantineFolderName);
  path.swap(folder);
  return result;
}

HRESULT CreateFolderPath(const WString& path) {
  WString copy(path);
  if (!copy.empty() && copy.back() != '\\') copy.push_back('\\');
  bool created = false;
  for (size_t slash = copy.find('\\'); slash != WString::npos; slash = copy.find('\\', slash + 1)) {
    WString part = copy.substr(0, slash);
    if (IsBareDrive(part) || GetFileAttributesW(part.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    if (!CreateDirectoryW(part.c_str(), nullptr)) return HResultFromLastError();
    SetFileAttributesW(part.c_str(), FILE_ATTRIBUTE_HIDDEN);  // hiding it is a courtesy, not a condition
    // A new folder's name lives in its parent: without flushing that, a
    // power cut can take the folder away with every archive written into it.
    vxplat::OpenedFolder parent;
    WString name;
    DWORD error = parent.Open(part.c_str(), false, name);
    if (error == ERROR_SUCCESS) error = parent.Flush();
    if (error != ERROR_SUCCESS) return HResultFromError(error);
    created = true;
  }
  return created ? 0 : 1;
}

HRESULT ProtectQuarantineFolder(const WString& path) {
  try {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version)) return HResultFromLastError();
    if (version.dwMajorVersion >= 6) {
      // Owner-only rather than the access control it would inherit: the
      // common application-data folder lets every user read what is inside
      // and plant files, and a planted archive or index would be restored.
      DWORD error = RestrictQuarantineItem(path.c_str());
      return error == ERROR_SUCCESS ? S_OK : HResultFromError(error);
    }
    return ProtectOnOldWindows(path);
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

HRESULT FindOrCreateQuarantineFolder(WString& path) {
  HRESULT result = GetQuarantineFolder(path);
  if (FAILED(result)) return result;
  if (path.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    HRESULT created = CreateFolderPath(path);
    if (FAILED(created)) return created;
    if (created == 0) {
      ProtectQuarantineFolder(path);
      return S_OK;
    }
  }
  return CheckExistingQuarantineFolder(path);
}

HRESULT EnsureQuarantineFolder(WString& path) {
  HRESULT result = GetQuarantineFolder(path);
  if (FAILED(result)) return result;
  if (!path.empty() && PathExists(path)) {
    HRESULT checked = CheckExistingQuarantineFolder(path);
    return FAILED(checked) ? checked : result;
  }
  HRESULT created = CreateFolderPath(path);
  if (FAILED(created)) return created;
  if (created == 1) {
    HRESULT checked = CheckExistingQuarantineFolder(path);
    return FAILED(checked) ? checked : 1;
  }
  HRESULT protectedResult = ProtectQuarantineFolder(path);
  return FAILED(protectedResult) ? 1 : protectedResult;
}

HRESULT CheckExistingQuarantineFolder(const WString& path) {
  DWORD error = vxplat::SecureExistingFolder(path.c_str());
  if (error == ERROR_SUCCESS) return S_OK;
  LogMessage(kLogCrit,
             TEXT("!!! [qvbak] the quarantine folder %s is not used: it belongs to another user or is ")
                 TEXT("open to others and cannot be made private (error %u)\r\n"),
             path.c_str(), static_cast<unsigned>(error));
  return HResultFromError(error);
}

DWORD OldWindowsQuarantineAclSize() {
  return sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + kEveryoneSidBytes + kUsersSidBytes;
}

DWORD BuildOldWindowsQuarantineAcl(PACL acl, DWORD size) {
  UniqueSid everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, 1, SECURITY_WORLD_RID, 0);
  UniqueSid users = MakeSid(SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  if (everyone.Get() == nullptr || users.Get() == nullptr) return GetLastError();
  // Windows checks denied entries first; they are added first so that the
  // list is in that order.
  if (!InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessDeniedAceEx(acl, ACL_REVISION, kInheritToAll, FILE_TRAVERSE, everyone.Get()) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, kInheritToAll, FILE_GENERIC_READ, users.Get())) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

DWORD RestrictQuarantineItem(const WCHAR* path) { return vxplat::RestrictToOwner(path); }

}  // namespace Orvane
