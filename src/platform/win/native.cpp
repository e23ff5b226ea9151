// The Windows side of the platform services in native.h.
#include "platform/native.h"

#include <memory>
#include <new>

namespace vxplat {

bool NativePath(LPCWSTR winPath, std::string& nativePath) {
  if (winPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (*winPath == L'\0') {
    nativePath.clear();
    return true;
  }
  // SQLite opens UTF-8 names with the wide file functions, so the path is
  // the native path; it only changes encoding.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, winPath, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string converted(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, winPath, -1, converted.data(), bytes, nullptr, nullptr) != bytes) return false;
  converted.resize(static_cast<size_t>(bytes) - 1);
  nativePath = std::move(converted);
  return true;
}

namespace {

struct CloseHandleDeleter {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using HandleHolder = std::unique_ptr<void, CloseHandleDeleter>;

struct FreeSidDeleter {
  void operator()(PSID sid) const { FreeSid(sid); }
};
using SidHolder = std::unique_ptr<void, FreeSidDeleter>;

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The SID of the user the calling thread acts for (its impersonation token if
// it has one, else the process token), copied into `buffer`.
DWORD CurrentUserSid(std::unique_ptr<BYTE[]>& buffer) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    DWORD error = GetLastError();
    if (error != ERROR_NO_TOKEN) return error;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  }
  HandleHolder tokenHolder(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return GetLastError();
  buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return GetLastError();
  return ERROR_SUCCESS;
}

}  // namespace

DWORD RestrictToOwner(LPCWSTR winPath) {
  if (winPath == nullptr || *winPath == L'\0') return ERROR_INVALID_PARAMETER;
  try {
    std::unique_ptr<BYTE[]> tokenUser;
    DWORD error = CurrentUserSid(tokenUser);
    if (error != ERROR_SUCCESS) return error;
    PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser.get())->User.Sid;

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID system = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system)) {
      return GetLastError();
    }
    SidHolder systemHolder(system);
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
      return GetLastError();
    }
    SidHolder administratorsHolder(administrators);

    // Full control, inherited by every file and folder created inside.
    EXPLICIT_ACCESSW entries[3] = {};
    PSID trustees[3] = {system, administrators, user};
    for (int i = 0; i < 3; ++i) {
      entries[i].grfAccessPermissions = FILE_ALL_ACCESS;
      entries[i].grfAccessMode = SET_ACCESS;
      entries[i].grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
      entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
      entries[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
      entries[i].Trustee.ptstrName = static_cast<LPWSTR>(trustees[i]);
    }
    PACL acl = nullptr;
    error = SetEntriesInAclW(3, entries, nullptr, &acl);
    if (error != ERROR_SUCCESS) return error;
    std::unique_ptr<ACL, LocalFreeDeleter> aclHolder(acl);

    // Protected: the parent's inheritable entries (which let every user create
    // files in the common application-data folder) are not merged back in.
    return SetNamedSecurityInfoW(const_cast<LPWSTR>(winPath), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                 nullptr);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

namespace {

// Rights that let a trustee put, change or remove what is in a folder, or
// change who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                     FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

// True when the list lets someone other than SYSTEM, the Administrators, the
// owner (and the creator of what is made inside, who then is one of those)
// write. Entries of kinds other than plain ones are taken as opening it.
bool OthersMayWrite(PACL dacl, PSID owner) {
  if (dacl == nullptr) return true;  // no list: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) return true;
    auto* header = static_cast<ACE_HEADER*>(raw);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        header->AceType == SYSTEM_AUDIT_ACE_TYPE || header->AceType == SYSTEM_ALARM_ACE_TYPE) {
      continue;
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    if ((ace->Mask & kWriteRights) == 0) continue;
    PSID trustee = &ace->SidStart;
    if (IsWellKnown(trustee, WinLocalSystemSid) || IsWellKnown(trustee, WinBuiltinAdministratorsSid) ||
        IsWellKnown(trustee, WinCreatorOwnerSid) || (owner != nullptr && EqualSid(trustee, owner))) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

DWORD SecureExistingFolder(LPCWSTR winPath) {
  if (winPath == nullptr || *winPath == L'\0') return ERROR_INVALID_PARAMETER;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(winPath, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  std::unique_ptr<void, LocalFreeDeleter> descriptorHolder(descriptor);
  if (!OthersMayWrite(dacl, owner)) return ERROR_SUCCESS;
  // Someone else may plant files here: make it ours alone, or refuse it.
  return RestrictToOwner(winPath) == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace vxplat
