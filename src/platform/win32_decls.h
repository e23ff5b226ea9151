// Declarations of the Win32 subset for systems other than Windows. Types,
// constants and functions carry their Win32 names, argument kinds and results;
// each area has a header of its own.
#pragma once

#include "platform/decls_base.h"
#include "platform/decls_console.h"
#include "platform/decls_files.h"
#include "platform/decls_security.h"
#include "platform/decls_system.h"
#include "platform/decls_text.h"
#include "platform/decls_time.h"
