// Text services of the Win32 subset (non-Windows): code-page conversion, the
// kernel's and the shell's light-weight string and path utilities, and the
// Microsoft C runtime's wide printf family. WCHAR is UTF-16 (char16_t).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/decls_base.h"

#ifndef MB_PRECOMPOSED
#define MB_PRECOMPOSED 0x00000001u
#endif

extern "C" {

// UTF-16 -> narrow text. Code pages CP_UTF8 and CP_ACP (the ANSI code page is
// UTF-8 here); any other gives ERROR_INVALID_PARAMETER. `cchWideChar` -1 means
// NUL-terminated, and the terminator is converted and counted. With
// `cbMultiByte` 0 the result is the size needed in bytes; otherwise the number
// of bytes written, or 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit.
// Unpaired surrogates become U+FFFD, or fail with ERROR_NO_UNICODE_TRANSLATION
// under WC_ERR_INVALID_CHARS. For CP_UTF8 `defaultChar` and `usedDefaultChar`
// must be null (ERROR_INVALID_PARAMETER); for CP_ACP `usedDefaultChar`
// receives whether a replacement was made. Flags other than
// WC_ERR_INVALID_CHARS: ERROR_INVALID_FLAGS.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int cchWideChar, LPSTR multiByteText,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Narrow text -> UTF-16, with the same conventions (counts in UTF-16 units).
// Invalid UTF-8 becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION
// under MB_ERR_INVALID_CHARS. MB_PRECOMPOSED is accepted (and ignored) for
// CP_ACP only.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int cbMultiByte, LPWSTR wideText,
                        int cchWideChar);

// Kernel string helpers. lstrlenW(null) is 0. lstrcpynW copies at most
// `maxLength` - 1 units and always terminates (when `maxLength` > 0); it
// returns `destination`, or null for null arguments. The comparisons return
// <0, 0 or >0; lstrcmpiW folds case (ASCII and Latin-1 letters).
int lstrlenW(LPCWSTR text);
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

// Shell string helpers. StrCmpNW and StrCmpNIW compare at most `count` units
// (<0, 0, >0; the I form folds ASCII and Latin-1 case). StrChrW and StrRChrW
// return the first / last occurrence of `c`, or null; StrRChrW searches
// [`start`, `end`), the whole string when `end` is null. StrStrIW returns the
// first case-insensitive occurrence of `search` (null for an empty `search`).
int StrCmpNW(LPCWSTR a, LPCWSTR b, int count);
int StrCmpNIW(LPCWSTR a, LPCWSTR b, int count);
LPWSTR StrChrW(LPCWSTR text, WCHAR c);
LPWSTR StrRChrW(LPCWSTR start, LPCWSTR end, WCHAR c);
LPWSTR StrStrIW(LPCWSTR text, LPCWSTR search);

// Shell path helpers, on buffers of MAX_PATH units. '\' is the separator
// (PathFindFileNameW also accepts '/').
//
// PathRemoveFileSpecW: removes the last component and the backslash before it,
// keeping a root ("C:\dir\a" -> "C:\dir", "C:\a" -> "C:\", "\a" -> "\",
// "\\server\share" -> "\\server", "a" -> ""). TRUE when something was removed.
BOOL PathRemoveFileSpecW(LPWSTR path);
// PathAddBackslashW: appends a backslash unless the text is empty or already
// ends with one. Returns a pointer to the terminator, or null when the result
// would not fit in MAX_PATH units (the text is then unchanged).
LPWSTR PathAddBackslashW(LPWSTR path);
// PathAppendW: `path` + "\" + `more` (leading backslashes of a relative `more`
// skipped; a `more` with a drive or UNC root replaces `path`), with "." and
// ".." components resolved. FALSE, the text unchanged, when the result would
// not fit in MAX_PATH units.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
// PathFindFileNameW: the position after the last '\', '/' or ':' that is
// followed by a name ("C:\dir\" gives "dir\"); the text itself if none.
LPWSTR PathFindFileNameW(LPCWSTR path);
// PathFileExistsW: TRUE when a file or folder exists at the Windows path.
BOOL PathFileExistsW(LPCWSTR path);

}  // extern "C"

// The Microsoft C runtime's wide printf family. %s and %ls take a wide string,
// %S and %hs a narrow (UTF-8) one, %c a wide character, %C and %hc a narrow
// one; a null string prints "(null)". Integer sizes follow Windows: no prefix
// and 'l' are 32 bits, "ll" and "I64" 64 bits, "I" and 'z' pointer-sized; %p
// prints the pointer as upper-case hexadecimal digits, zero-padded to its
// full width. Flags "-+ #0", width, precision and '*' as usual. An unknown
// conversion (and %n, never supported) makes the call fail with -1.
//
// _vsnwprintf / _snwprintf write at most `count` units: when the text fits
// with room to spare it is terminated and its length returned; when it fills
// `count` exactly it is not terminated and `count` is returned; when it is
// longer, `count` units are written, unterminated, and the result is -1. A
// null `buffer` with `count` 0 returns the length needed (terminator not
// counted). _vscwprintf / _scwprintf return the length the text would have.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int _vscwprintf(const WCHAR* format, va_list args);
int _scwprintf(const WCHAR* format, ...);
