// Critical sections, interlocked counters, sleeping and the clock, process
// and thread identities.
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/fault.h"
#include "platform/posix/errors.h"

namespace {

// The mutex is built inside the caller's CRITICAL_SECTION, with no allocation of its own, so size
// and alignment must both fit; the build stops on a platform where they do not.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque), "a mutex must fit a critical section");
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "a critical section must align a mutex");

// Valid only between a successful initialization and the deletion of the section.
pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) { return reinterpret_cast<pthread_mutex_t*>(section->Opaque); }

// A recursive mutex, so that the owning thread may enter again as on Windows.
DWORD InitializeMutex(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  int result = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (result == 0) result = pthread_mutex_init(new (section->Opaque) pthread_mutex_t, &attributes);
  // The attributes are needed only during initialization and are destroyed on success and failure
  // alike. Any failing step is reported as lack of memory.
  pthread_mutexattr_destroy(&attributes);
  return result == 0 ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

ULONGLONG MonotonicMilliseconds() {
  timespec now;
  // CLOCK_BOOTTIME also advances while the system is suspended. Fractions are cut off: 5 s and
  // 250,999,999 ns give 5250.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // Windows raises STATUS_NO_MEMORY here; in C++ that is std::bad_alloc.
  if (vxplat::ShouldFail(__func__)) throw std::bad_alloc();
  if (InitializeMutex(section) != ERROR_SUCCESS) throw std::bad_alloc();
}

// The spin count is ignored. Unlike InitializeCriticalSection, failure comes back as a return
// value, not an exception.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  DWORD error = InitializeMutex(section);
  return error == ERROR_SUCCESS ? TRUE : vxplat::Fail(error);
}

// Each entry by the owning thread needs its own LeaveCriticalSection before another thread can get
// in.
void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(MutexOf(section)); }

// Does not block. The owning thread succeeds again and must leave once more for it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(MutexOf(section)); }

// No thread may hold or wait for the section now, and it must be initialized again before further
// use.
void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(MutexOf(section)); }

// Returns the new value, whereas InterlockedExchangeAdd returns the old one: from 5, this returns
// 6, while adding 3 there returns 5 and stores 8.
LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  // On a mismatch the builtin writes the value it found into comparand; on a match comparand
  // already equals it. The false asks for the strong form, which does not fail spuriously.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found, whether or not it was replaced
}

LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after a signal handler has run, hence the loop.
    for (;;) pause();
  }
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in rest, so the next round sleeps only the
  // remainder. 2500 ms starts as 2 s and 500,000,000 ns.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; unsigned subtraction of two
// readings still gives intervals shorter than that.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicMilliseconds()); }

ULONGLONG GetTickCount64() { return MonotonicMilliseconds(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

}  // extern "C"
