// Declarations of the Win32 subset for systems other than Windows. Types,
// constants and functions carry their Win32 names, argument kinds and results.
#pragma once

#include "vxbak/host_helpers.h"
#include "vxbak/wintypes.h"
