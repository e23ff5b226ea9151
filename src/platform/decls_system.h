// System services of the Win32 subset (non-Windows): environment, profile
// (INI) files, debugger output, modules, synchronisation, COM services,
// version, shell folders and the network provider.
#pragma once

#include "platform/decls_base.h"

// ---------------------------------------------------------------------------
// Environment. Names match case-insensitively (ASCII), as on Windows. Where a
// Windows variable is not set, it is derived from the host's: TEMP and TMP
// from TMPDIR (else /tmp), USERPROFILE from HOME, each in Windows form.
// Thread-safe among these functions.
extern "C" {

// Expands every %NAME% of `source` whose variable is set; references to unset
// variables stay as written. Returns the size of the expanded text in units,
// terminator included. When that exceeds `size` the result is the same size
// needed, and `destination` (if `size` > 0) holds the expansion cut to
// `size` - 1 units and terminated. Null `destination`: a size query. 0 with
// ERROR_INVALID_PARAMETER for a null `source`.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Value of `name`: its length (terminator not counted) when it fits in `size`
// units, else the size needed (terminator counted) with the buffer untouched.
// 0 with ERROR_ENVVAR_NOT_FOUND when unset. A derived variable reads like a
// set one, so code that saves and restores TEMP, TMP or USERPROFILE must read
// the host environment itself to learn whether it was set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);

// Sets `name` (a case-insensitive match of an existing name is replaced) or,
// with a null `value`, removes it. ERROR_INVALID_PARAMETER for an empty name
// or one containing '='.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

// ---------------------------------------------------------------------------
// Profile files: INI text in UTF-8 (optionally with a BOM) or UTF-16 with a
// BOM. Section and key names match case-insensitively; whitespace around
// names and values is trimmed; lines starting with ';' are comments; the first
// matching section and key count. A file name without a folder is looked up in
// the Windows folder.

// The key's value as a number: optional leading whitespace, an optional '-',
// decimal digits or "0x" and hexadecimal digits, up to the first other
// character; 0 when there are no digits. A negative number comes back as its
// 32-bit two's complement. `defaultValue` when the file, section or key is
// missing, or the value is empty.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);

// The key's value (one pair of surrounding quotes removed) copied into
// `buffer`, cut to `size` - 1 units and terminated; returns the units copied.
// Missing key: `defaultValue` (null: empty) without its trailing blanks. A null
// `section` lists the section names, a null `key` the section's key names:
// each terminated, the list ended by one more terminator; when the list does
// not fit the result is `size` - 2.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);

// ---------------------------------------------------------------------------
// Debugger output: the text, as UTF-8, written to standard error in one write.
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// ---------------------------------------------------------------------------
// Modules (shared objects). An HMODULE is a handle object of its own kind,
// not a file handle; the same module always yields the same handle, which
// counts the loads made through it.

// Loads the module at the Windows path `fileName`. Null with
// ERROR_MOD_NOT_FOUND when no such file exists, ERROR_ACCESS_DENIED when it
// cannot be read, ERROR_BAD_EXE_FORMAT when it cannot be loaded.
HMODULE LoadLibraryW(LPCWSTR fileName);
// One load fewer; the module is unloaded after the last. ERROR_INVALID_HANDLE
// for something that is not a module handle.
BOOL FreeLibrary(HMODULE module);
// Address of the exported `name`; null with ERROR_PROC_NOT_FOUND when
// missing (ordinals are not supported and are never found).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
// The handle of a module that is loaded already, by file name or full
// Windows path (case-insensitive); null: the main program. No load is counted.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001u
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u

// As GetModuleHandleW, or with ..._FROM_ADDRESS the module that contains the
// address `moduleName`. A load is counted (FreeLibrary it) unless
// ..._UNCHANGED_REFCOUNT; ..._PIN keeps the module loaded for good. `*module`
// is null on failure (ERROR_MOD_NOT_FOUND).
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// The module's file as a full Windows path; null: the process's executable.
// Returns the length written (terminator not counted). When the buffer is too
// small the path is cut to `size` - 1 units and terminated, the result is
// `size` and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

}  // extern "C"

// ---------------------------------------------------------------------------
// Synchronisation.

// A critical section: a recursive mutex that the owning thread may enter
// again (each Enter needs its Leave). Its storage is private to the layer.
typedef struct _RTL_CRITICAL_SECTION {
  alignas(8) unsigned char Opaque[64];
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {

// Raises std::bad_alloc when the lock cannot be set up, as Windows raises
// STATUS_NO_MEMORY; InitializeCriticalSectionAndSpinCount returns FALSE
// instead (ERROR_NOT_ENOUGH_MEMORY). The spin count is ignored.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Sequentially consistent atomic operations. Increment, Decrement and
// ExchangeAdd... return the new value (ExchangeAdd: the old one); Exchange and
// CompareExchange return the old value.
LONG InterlockedIncrement(LONG volatile* target);
LONG InterlockedDecrement(LONG volatile* target);
LONG InterlockedExchange(LONG volatile* target, LONG value);
LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);

// Sleep(0) yields; INFINITE sleeps for good.
void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start (the system's boot); the 32-bit form
// wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// ---------------------------------------------------------------------------
// COM services.

// A random version-4 GUID from the kernel's random source. E_INVALIDARG for
// a null `guid`.
HRESULT CoCreateGuid(GUID* guid);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case); returns 39, the units
// written with the terminator, or 0 when `size` is below 39.
int StringFromGUID2(REFGUID guid, LPWSTR text, int size);

// BSTR: the characters are preceded by their length in bytes (32 bits) and
// followed by a terminator; they may hold NULs. SysAllocString(null) and
// lack of memory give null. SysAllocStringLen with null `text` gives a string
// of `length` uninitialised units, terminated. SysFreeString(null) does
// nothing; SysStringLen(null) and SysStringByteLen(null) are 0.
// (SysAllocString, SysAllocStringLen, SysFreeString and SysStringLen are
// declared in vxbak/host_helpers.h: vxbak.dll exports them.)
UINT SysStringByteLen(BSTR text);

// ---------------------------------------------------------------------------
// Version: Windows 10.0, build 19045, platform VER_PLATFORM_WIN32_NT.

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1u

// `dwOSVersionInfoSize` must be the size of one of the two structures
// (ERROR_INVALID_PARAMETER otherwise).
BOOL GetVersionExW(LPOSVERSIONINFOW info);

// ---------------------------------------------------------------------------
// Shell folders. Paths come back in Windows form without a trailing
// backslash, in a buffer of MAX_PATH units.
//
//   CSIDL_COMMON_APPDATA   host folder $VXBAK_COMMON_APPDATA, else /var/lib
//                          for root and the XDG data folder ($XDG_DATA_HOME,
//                          else ~/.local/share) for other users
//   CSIDL_APPDATA          $XDG_CONFIG_HOME, else ~/.config
//   CSIDL_LOCAL_APPDATA    $XDG_DATA_HOME, else ~/.local/share
//   CSIDL_PROFILE          $HOME (else the account's home folder)
//   CSIDL_WINDOWS          %WINDIR% (else %SystemRoot%, else C:\windows)
//   CSIDL_SYSTEM           the Windows folder followed by \system32
//   CSIDL_PROGRAM_FILES    %ProgramFiles%, else C:\Program Files
//
// The host-backed folders must exist (E_FAIL otherwise); only the common
// application-data folder is created on request. The Windows-only folders
// are names, not checked for existence and never created.

#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00
#define SHGFP_TYPE_CURRENT 0u
#define SHGFP_TYPE_DEFAULT 1u

// S_OK with the path; E_INVALIDARG for an unknown folder or a null `path`;
// E_FAIL when the folder does not exist; the Win32 error as an HRESULT when
// it cannot be created or its path does not fit. `owner` and `token` are
// ignored.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// The same as a BOOL; `create` asks for the folder to be created.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

// ---------------------------------------------------------------------------
// Network provider. There is none on this system: every request fails with
// ERROR_NO_NETWORK, as on a Windows machine without one.

#define RESOURCE_CONNECTED 0x00000001u
#define RESOURCE_GLOBALNET 0x00000002u
#define RESOURCE_REMEMBERED 0x00000003u
#define RESOURCETYPE_ANY 0x00000000u
#define RESOURCETYPE_DISK 0x00000001u
#define RESOURCETYPE_PRINT 0x00000002u
#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000u
#define RESOURCEDISPLAYTYPE_DOMAIN 0x00000001u
#define RESOURCEDISPLAYTYPE_SERVER 0x00000002u
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003u
#define RESOURCEUSAGE_CONNECTABLE 0x00000001u
#define RESOURCEUSAGE_CONTAINER 0x00000002u

typedef struct _NETRESOURCEW {
  DWORD dwScope;
  DWORD dwType;
  DWORD dwDisplayType;
  DWORD dwUsage;
  LPWSTR lpLocalName;
  LPWSTR lpRemoteName;
  LPWSTR lpComment;
  LPWSTR lpProvider;
} NETRESOURCEW, *LPNETRESOURCEW;

// Returns a Win32 error (and sets it as the last error): ERROR_NO_NETWORK, or
// ERROR_INVALID_PARAMETER for a null request or size.
DWORD WNetGetResourceInformationW(LPNETRESOURCEW resource, LPVOID buffer, LPDWORD bufferSize, LPWSTR* system);

}  // extern "C"
