#include "platform/win32.h"

static thread_local DWORD t_lastError = 0;

extern "C" DWORD GetLastError() { return t_lastError; }
