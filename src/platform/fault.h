// Fault injection for tests: makes a named platform function fail on purpose,
// as SQLite's replaceable system-call table does.
//
//   vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION);     // next call
//   vxplat::FailNext("ReadFile", ERROR_READ_FAULT, 3);            // the third call from now
//
// The failing call returns its failure value and sets the last error, doing
// nothing else. The layer's own POSIX calls on its inner paths (unlink,
// rename, renameat2, fsync, close, and OpenedFolder's renameat, linkat,
// unlinkat, mkdirat and the openat that creates its temporary file) take
// faults too, their number being the errno the call fails with:
//
//   vxplat::FailNext("close", EIO);   // CopyFileW's close of the copy fails: the copy is removed
//
// Faults are per process; ClearFaults() removes all of them. Each binary has
// its own copy of the layer, so a fault set in the test program does not
// reach a module it loads at run time. Only the POSIX layer has the seam: on
// Windows the system's own functions run, FaultsAvailable() is false and
// tests that need a fault skip.
#pragma once

#include "platform/win32.h"

namespace vxplat {

bool FaultsAvailable();
// Throws std::invalid_argument for a name that is not in kFaultSeams
// (platform/fault_seams.h), and for nth < 1, on every platform: a test that
// names a seam wrongly fails instead of passing untested.
void FailNext(const char* function, DWORD error, int nth = 1);
void ClearFaults();

// Called at the top of every seam-aware function with its own name
// (ShouldFail(__func__)): true when this call must fail, with the last error
// already set. Each fault counts the calls of its own function; functions
// that cannot fail (the clock, CompareFileTime) have no seam. Thread-safe, and
// cheap while no fault is pending.
bool ShouldFail(const char* function);

// Makes GetDiskFreeSpaceExW report these sizes for every folder (the total
// free bytes equal those free to the caller) until ClearDiskSpaceOverride(),
// so that tests can have a small or a full volume.
void OverrideDiskSpace(ULONGLONG freeBytesToCaller, ULONGLONG totalBytes);
void ClearDiskSpaceOverride();

}  // namespace vxplat
