// Critical sections, interlocked counters and the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/win32.h"

namespace {

// A critical section set up and torn down with the test.
class CSection {
 public:
  CSection() { InitializeCriticalSection(&section_); }
  // The section must be free by now, so a test leaves as often as it entered.
  ~CSection() { DeleteCriticalSection(&section_); }
  LPCRITICAL_SECTION get() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Tells whether the section is free for others. A try on the owner's own thread would succeed,
// hence the second thread. That thread also leaves, as ownership belongs to a thread, and the join
// makes the result ready before it is read.
bool TryFromOtherThread(LPCRITICAL_SECTION section) {
  bool entered = false;
  std::thread([&] {
    entered = TryEnterCriticalSection(section) != FALSE;
    if (entered) LeaveCriticalSection(section);
  }).join();
  return entered;
}

TEST(SystemCriticalSection, OwnerMayEnterAgain) {
  CSection section;
  EnterCriticalSection(section.get());
  EnterCriticalSection(section.get());
  // A successful try counts as one more entry, so the section is now held three times and needs
  // three leaves.
  EXPECT_TRUE(TryEnterCriticalSection(section.get()));
  EXPECT_FALSE(TryFromOtherThread(section.get()));
  LeaveCriticalSection(section.get());
  LeaveCriticalSection(section.get());
  EXPECT_FALSE(TryFromOtherThread(section.get()));  // still held once
  LeaveCriticalSection(section.get());
  EXPECT_TRUE(TryFromOtherThread(section.get()));
}

TEST(SystemCriticalSection, ThreadsExcludeEachOther) {
  CSection section;
  long counter = 0;  // plain: only the lock keeps it right
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(section.get());
        // fetch_add returns the count before the addition, so anything but 0 means another thread
        // was between enter and leave.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
        LeaveCriticalSection(section.get());
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads * 20000 rounds. Lost updates would make it smaller.
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(overlapped);
}

TEST(SystemCriticalSection, SetUpFailureRaisesOutOfMemory) {
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam";
  // Arms a failure for the next call of that name.
  vxplat::FailNext("InitializeCriticalSection", ERROR_NOT_ENOUGH_MEMORY);
  CRITICAL_SECTION section;
  EXPECT_THROW(InitializeCriticalSection(&section), std::bad_alloc);
  vxplat::FailNext("InitializeCriticalSectionAndSpinCount", ERROR_NOT_ENOUGH_MEMORY);
  // This form reports the failure through its result instead of throwing. Neither call set the
  // section up, so it is not deleted.
  EXPECT_FALSE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // Keeps a leftover fault from reaching a later test.
  vxplat::ClearFaults();
}

TEST(SystemInterlocked, CountersUnderThreads) {
  LONG volatile counter = 0;
  LONG volatile added = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        // Two up and one down leave +1 a round: 8 * 10000 = 80000. The exchange-add gives three
        // times that, 240000.
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
        InterlockedExchangeAdd(&added, 3);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(added, 240000);
}

TEST(SystemInterlocked, ResultsAreWindowsResults) {
  // The value runs 5, 6, 5, 15, 1 through the first four calls.
  LONG volatile value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);              // the new value
  EXPECT_EQ(InterlockedDecrement(&value), 5);              // the new value
  EXPECT_EQ(InterlockedExchangeAdd(&value, 10), 5);        // the old value
  EXPECT_EQ(InterlockedExchange(&value, 1), 15);           // the old value
  // The new value comes before the one compared with: 9 is stored only if the variable holds 2.
  // The old value is returned either way, so comparing it with 2 tells whether the swap took
  // place.
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 2), 1);  // no match: unchanged
  EXPECT_EQ(value, 1);
  EXPECT_EQ(InterlockedCompareExchange(&value, 9, 1), 1);  // match: replaced
  EXPECT_EQ(value, 9);
  value = 0;
  EXPECT_EQ(InterlockedDecrement(&value), -1);
}

TEST(SystemClock, TicksAdvanceAcrossSleep) {
  ULONGLONG before = GetTickCount64();
  Sleep(30);
  ULONGLONG after = GetTickCount64();
  // The lower bound allows a millisecond for rounding. The upper one catches a wrong unit, as 30
  // ms counted in microseconds would be about 30000.
  EXPECT_GE(after - before, 29u);
  EXPECT_LT(after - before, 10000u);
}

TEST(SystemIdentity, ThreadsDifferProcessDoesNot) {
  DWORD mainThread = GetCurrentThreadId();
  DWORD otherThread = 0;
  DWORD otherProcess = 0;
  // The main thread is still alive, so its number cannot be reused for the new one. The join comes
  // before the two results are read.
  std::thread([&] {
    otherThread = GetCurrentThreadId();
    otherProcess = GetCurrentProcessId();
  }).join();
  EXPECT_NE(mainThread, otherThread);
  EXPECT_EQ(otherProcess, GetCurrentProcessId());
  EXPECT_NE(GetCurrentProcessId(), 0u);
}

}  // namespace
