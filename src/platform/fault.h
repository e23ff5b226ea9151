// Fault injection for tests: makes a named platform function fail on purpose,
// as SQLite's replaceable system-call table does.
//
//   vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION);     // next call
//   vxplat::FailNext("ReadFile", ERROR_READ_FAULT, 3);            // the third call from now
//
// The failing call returns its failure value and sets the last error, doing
// nothing else. Faults are per process; ClearFaults() removes all of them.
// Only the POSIX layer has the seam: on Windows the system's own functions
// run, FaultsAvailable() is false and tests that need a fault skip.
#pragma once

#include "platform/win32.h"

namespace vxplat {

bool FaultsAvailable();
void FailNext(const char* function, DWORD error, int nth = 1);
void ClearFaults();

// Called at the top of every seam-aware function: true when this call must
// fail, with the last error already set. Each fault counts the calls of its
// own function; functions that cannot fail (the clock, CompareFileTime) have
// no seam. Thread-safe, and cheap while no fault is pending.
bool ShouldFail(const char* function);

// Makes GetDiskFreeSpaceExW report these sizes for every folder (the total
// free bytes equal those free to the caller) until ClearDiskSpaceOverride(),
// so that tests can have a small or a full volume.
void OverrideDiskSpace(ULONGLONG freeBytesToCaller, ULONGLONG totalBytes);
void ClearDiskSpaceOverride();

}  // namespace vxplat
