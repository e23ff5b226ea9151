// The names the fault seam knows: every platform function that can be made
// to fail (each checks the seam under its own name, __func__), and the POSIX
// calls on the layer's inner failure paths. FailNext refuses any other name,
// so that a misspelt one cannot pass a test by failing nothing.
#pragma once

#include <string_view>

namespace vxplat {

inline constexpr std::string_view kFaultSeams[] = {
    // Files and folders.
    "CreateFileW",
    "CloseHandle",
    "CreatePipe",
    "ReadFile",
    "WriteFile",
    "SetFilePointer",
    "SetFilePointerEx",
    "GetFileSize",
    "GetFileSizeEx",
    "SetEndOfFile",
    "FlushFileBuffers",
    "GetFileInformationByHandle",
    "GetFileType",
    "GetFileTime",
    "SetFileTime",
    "GetFileAttributesW",
    "GetFileAttributesExW",
    "SetFileAttributesW",
    "CreateDirectoryW",
    "RemoveDirectoryW",
    "DeleteFileW",
    "MoveFileExW",
    "MoveFileW",
    "CopyFileW",
    "FindFirstFileW",
    "FindNextFileW",
    "FindClose",
    "GetDiskFreeSpaceExW",
    "RestrictToOwner",
    "SecureExistingFolder",
    // Path names and shell folders.
    "GetLongPathNameW",
    "GetShortPathNameW",
    "GetFullPathNameW",
    "GetCurrentDirectoryW",
    "SetCurrentDirectoryW",
    "GetTempPathW",
    "PathFileExistsW",
    "SHGetFolderPathW",
    "SHGetSpecialFolderPathW",
    "WNetGetResourceInformationW",
    // Times.
    "FileTimeToSystemTime",
    "SystemTimeToFileTime",
    "FileTimeToLocalFileTime",
    "LocalFileTimeToFileTime",
    "SystemTimeToTzSpecificLocalTime",
    "TzSpecificLocalTimeToSystemTime",
    "FileTimeToDosDateTime",
    "DosDateTimeToFileTime",
    // Text, environment, settings files.
    "WideCharToMultiByte",
    "MultiByteToWideChar",
    "_vsnwprintf",
    "_vscwprintf",
    "ExpandEnvironmentStringsW",
    "GetEnvironmentVariableW",
    "SetEnvironmentVariableW",
    "GetPrivateProfileIntW",
    "GetPrivateProfileStringW",
    // Modules, COM, synchronisation, system.
    "LoadLibraryW",
    "FreeLibrary",
    "GetProcAddress",
    "GetModuleHandleW",
    "GetModuleHandleExW",
    "GetModuleFileNameW",
    "CoCreateGuid",
    "StringFromGUID2",
    "SysAllocStringLen",
    "SysAllocString",
    "InitializeCriticalSection",
    "InitializeCriticalSectionAndSpinCount",
    "GetVersionExW",
    // Console.
    "GetStdHandle",
    "GetConsoleMode",
    "GetConsoleScreenBufferInfo",
    "WriteConsoleW",
    // Security.
    "LocalAlloc",
    "AllocateAndInitializeSid",
    "InitializeAcl",
    "AddAccessAllowedAceEx",
    "AddAccessDeniedAceEx",
    "GetAce",
    "DeleteAce",
    "GetAclInformation",
    "GetNamedSecurityInfoW",
    "SetNamedSecurityInfoW",
    // POSIX calls of the layer itself (rollback after a failed copy, removal
    // after a failed create, closing, flushing, MOVEFILE_WRITE_THROUGH's
    // folder flush). Their fault's number is the
    // errno the call fails with.
    "unlink",
    "rename",
    "renameat2",
    "fsync",
    "close",
    // The steps of OpenedFolder inside its folder ("openat" only for the
    // creation of its temporary file).
    "renameat",
    "linkat",
    "unlinkat",
    "mkdirat",
    "openat",
};

// True when `name` is one of the seams above.
constexpr bool IsFaultSeam(std::string_view name) {
  for (std::string_view seam : kFaultSeams) {
    if (seam == name) return true;
  }
  return false;
}

}  // namespace vxplat
