// Helpers for hosts outside Windows. vxbak.dll exports these with their
// Windows names and meanings, so that a host can make the file handles that
// CreateOnHandle, AddHandle, OpenHandle and ExtractToHandle take, and free the
// BSTRs that GetItemName, FindFirst, FindNext, GetRecord and GetSummary return.
// Paths are Windows paths: "Z:\\home\\ann\\a.zip", or "/home/ann/a.zip"
// (drive Z: is the root folder unless VXBAK_DRIVES maps it elsewhere).
// On Windows the system provides all of them and this header adds nothing.
#pragma once

#include "vxbak/wintypes.h"

#if !defined(_WIN32)
#pragma GCC visibility push(default)
extern "C" {
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE handle);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distanceLow, PLONG distanceHigh, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
DWORD GetLastError();
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
}
#pragma GCC visibility pop

// Access, sharing and disposition values for CreateFileW.
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#endif
#endif
