// Console services of the Win32 subset (non-Windows): the standard handles,
// whether a handle is a terminal (a console), and the terminal's size.
#pragma once

#include "platform/decls_base.h"

#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define ENABLE_PROCESSED_INPUT 0x0001u
#define ENABLE_LINE_INPUT 0x0002u
#define ENABLE_ECHO_INPUT 0x0004u
#define ENABLE_PROCESSED_OUTPUT 0x0001u
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002u

typedef int16_t SHORT;

// What a control handler is told: SIGINT arrives as CTRL_C_EVENT, SIGHUP
// (the terminal went away) as CTRL_CLOSE_EVENT, SIGTERM (what the system
// sends as it shuts down) as CTRL_SHUTDOWN_EVENT.
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u

typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD ctrlType);

typedef struct _COORD {
  SHORT X;
  SHORT Y;
} COORD, *PCOORD;

typedef struct _SMALL_RECT {
  SHORT Left;
  SHORT Top;
  SHORT Right;
  SHORT Bottom;
} SMALL_RECT, *PSMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
  COORD dwSize;
  COORD dwCursorPosition;
  WORD wAttributes;
  SMALL_RECT srWindow;
  COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

extern "C" {

// The process's standard input, output or error as a file handle that
// ReadFile and WriteFile accept; INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for another number. The same handle comes back on
// every call; closing it leaves the process's own descriptor open.
HANDLE GetStdHandle(DWORD which);

// Succeeds only for a handle on a terminal, as Windows succeeds only for a
// console: the mode is processed, line-buffered, echoing input or processed,
// wrapping output. A file or pipe fails with ERROR_INVALID_HANDLE.
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);

// The terminal's size in character cells: the window and the buffer are the
// same rectangle (srWindow from 0,0 to columns - 1, rows - 1); the cursor
// position is reported as 0,0. ERROR_INVALID_HANDLE for what is no terminal.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);

// Writes `length` UTF-16 units to the terminal as UTF-8; `written` (may be
// null) counts units. ERROR_INVALID_HANDLE for what is no terminal.
BOOL WriteConsoleW(HANDLE console, const VOID* buffer, DWORD length, LPDWORD written, LPVOID reserved);

// Adds (add TRUE) or removes a handler of the process's stop requests. The
// handlers run on a thread of their own, the last added first, until one
// returns TRUE (the request is handled: the process goes on); when none does,
// the process ends as the signal ends it. Only handlers are supported, not
// the null routine that ignores CTRL_C_EVENT (ERROR_INVALID_PARAMETER).
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

}  // extern "C"
