// The exported factory and the component model, through the shipped module.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/module_under_test.h"

namespace {

// Each test gets its own module_ member. The assertion in SetUp ends a test before its body runs,
// so no test calls through a module that did not load.
class Factory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.Loaded()) << "vxbak.dll must lie beside the test program"; }
  vxtest::ModuleUnderTest module_;
};

TEST_F(Factory, AnswersOnlyTheFourComponentInterfaces) {
  // A recognisable non-null pointer tells "left untouched" from "set to null": after E_NOTIMPL it
  // must still read 0x1234.
  void* sentinel = reinterpret_cast<void*>(0x1234);
  void* out = sentinel;
  EXPECT_EQ(module_.Create(IID_IUnknown, &out), E_NOTIMPL);
  EXPECT_EQ(out, sentinel);
  const IID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_EQ(module_.Create(other, &out), E_NOTIMPL);
  EXPECT_EQ(out, sentinel);
  // A null out pointer gives E_POINTER for a known and an unknown id alike, so it takes precedence
  // over E_NOTIMPL.
  EXPECT_EQ(module_.Create(IID_IQVZip, nullptr), E_POINTER);
  EXPECT_EQ(module_.Create(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(Factory, EveryComponentIsNewAndOwnedOnce) {
  const IID* ids[] = {&IID_IQVZip, &IID_IQVUnzip, &IID_IQVFileBackup, &IID_IQVFileBackupFinder};
  for (const IID* iid : ids) {
    for (DWORD reserved : {0u, 1u, 0xFFFFFFFFu}) {  // reserved never changes the outcome
      IUnknown* first = nullptr;
      IUnknown* second = nullptr;
      ASSERT_EQ(module_.Create(*iid, reinterpret_cast<void**>(&first), reserved), S_OK);
      ASSERT_EQ(module_.Create(*iid, reinterpret_cast<void**>(&second), reserved), S_OK);
      // Both objects are alive here, so different addresses mean two objects. A count of 0 after
      // one Release shows that creation handed out a single reference.
      EXPECT_NE(first, second);
      EXPECT_EQ(first->Release(), 0u);
      EXPECT_EQ(second->Release(), 0u);
    }
  }
}

// Creation gives one reference and each successful QueryInterface adds one, whichever pointer it
// returns. The releases therefore go through different pointers and must still count down in one
// sequence.
TEST_F(Factory, BackupStoreHasTwoPointersAndOneCount) {
  IQVFileBackupFinder* finder = nullptr;
  ASSERT_EQ(module_.Create(IID_IQVFileBackupFinder, reinterpret_cast<void**>(&finder)), S_OK);
  IUnknown* unknown = nullptr;
  IQVFileBackup* backup = nullptr;
  ASSERT_EQ(finder->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ASSERT_EQ(finder->QueryInterface(IID_IQVFileBackup, reinterpret_cast<void**>(&backup)), S_OK);
  // The casts to void* compare raw addresses. Typed interface pointers could be adjusted by a base
  // conversion first, which would hide the difference checked next.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(backup));  // IUnknown is the primary pointer
  EXPECT_NE(static_cast<void*>(backup), static_cast<void*>(finder));
  // Both pointers share one count: 3 references now.
  EXPECT_EQ(finder->AddRef(), 4u);
  EXPECT_EQ(backup->Release(), 3u);
  IQVFileBackupFinder* again = nullptr;
  // This query lifts the count from 3 to 4, so the Release through the returned pointer gives 3
  // again.
  ASSERT_EQ(backup->QueryInterface(IID_IQVFileBackupFinder, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, finder);
  EXPECT_EQ(again->Release(), 3u);
  EXPECT_EQ(unknown->Release(), 2u);
  EXPECT_EQ(backup->Release(), 1u);
  EXPECT_EQ(finder->Release(), 0u);
}

TEST_F(Factory, QueryInterfaceFailures) {
  IQVZip* zip = nullptr;
  ASSERT_EQ(module_.Create(IID_IQVZip, reinterpret_cast<void**>(&zip)), S_OK);
  void* out = reinterpret_cast<void*>(0x1234);
  // Unlike the factory, which leaves the out pointer alone, a refused QueryInterface sets it to
  // null.
  EXPECT_EQ(zip->QueryInterface(IID_IQVUnzip, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // The null out pointer is E_INVALIDARG here, where the factory answers E_POINTER.
  EXPECT_EQ(zip->QueryInterface(IID_IQVZip, nullptr), E_INVALIDARG);
  EXPECT_EQ(zip->AddRef(), 2u);  // the failed calls added nothing
  EXPECT_EQ(zip->Release(), 1u);

  IQVFileBackup* store = nullptr;
  ASSERT_EQ(module_.Create(IID_IQVFileBackup, reinterpret_cast<void**>(&store)), S_OK);
  out = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(store->QueryInterface(IID_IQVZip, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(store->Release(), 0u);
  EXPECT_EQ(zip->Release(), 0u);
}

TEST_F(Factory, CountsAreAtomicAcrossThreads) {
  IQVFileBackup* store = nullptr;
  ASSERT_EQ(module_.Create(IID_IQVFileBackup, reinterpret_cast<void**>(&store)), S_OK);
  IQVFileBackupFinder* finder = nullptr;
  ASSERT_EQ(store->QueryInterface(IID_IQVFileBackupFinder, reinterpret_cast<void**>(&finder)), S_OK);
  std::vector<std::thread> threads;
  // Even threads count through finder and odd ones through store. The two references taken above
  // keep the object alive throughout, and one lost update among the 160000 pairs would leave the
  // count off 2 at the end.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        IUnknown* p = (t % 2) ? static_cast<IUnknown*>(store) : static_cast<IUnknown*>(finder);
        p->AddRef();
        p->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(finder->Release(), 1u);
  EXPECT_EQ(store->Release(), 0u);
}

}  // namespace
