// Handing an archive to the caller's receiver.
#include <gtest/gtest.h>

#include <cstring>

#include "store/store_test_support.h"

namespace vxtest {
namespace {

// Stands in for the caller's COM object and notes what it is given. It lives on the stack, so
// Release only counts down and does not delete. The count starts at 1 for the test's own hold, and
// a different value after the call would show a reference kept or dropped.
class Receiver : public IQVArchiveReceiver {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveArchive(LPCWSTR archivePath, DWORD value, const HandOverInfo* info) override {
    ++calls;
    path = archivePath;
    callerValue = value;
    // Copies the raw bytes, padding included, because the test checks the padding too and a
    // member-by-member copy need not carry it over.
    std::memcpy(&received, info, sizeof received);
    return answer;
  }

  ULONG references = 1;
  int calls = 0;
  WString path;
  DWORD callerValue = 0;
  HandOverInfo received = {};
  HRESULT answer = S_OK;
};

class HandOver : public StoreTest {};

TEST_F(HandOver, GivesTheArchiveAndItsDigests) {
  PutFile(Win("a\\x.exe"), "shared");
  PutFile(Win("b\\x.exe"), "shared");
  BackupRecord record;
  BackupId first = {sizeof(BackupId), 0, BackUp(Win("a\\x.exe"), &record)};
  BackupId second = {sizeof(BackupId), 0, BackUp(Win("b\\x.exe"))};
  BackupSummary caller = {};
  // The two halves of this time must come back unchanged as caller_word1 and caller_word2, low
  // half first.
  caller.backup_time = {0x11223344, 0x55667788};

  for (const BackupId& id : {first, second}) {
    Receiver receiver;
    // A success code other than S_OK from the receiver is still reported as S_OK, whereas a
    // failure code is passed on as it is, as the Failures test shows.
    receiver.answer = S_FALSE;
    ASSERT_EQ(store_->HandOverArchive(&id, &receiver, &caller, 0xFEDCBA98), S_OK);
    EXPECT_EQ(receiver.calls, 1);
    EXPECT_EQ(receiver.references, 1u) << "no reference is taken";
    EXPECT_EQ(receiver.path, ArchiveOf(record));
    EXPECT_EQ(receiver.callerValue, 0xFEDCBA98u);
    const HandOverInfo& info = receiver.received;
    EXPECT_EQ(info.size, 40u);
    EXPECT_EQ(info.caller_word1, 0x11223344u);
    EXPECT_EQ(info.caller_word2, 0x55667788u);
    EXPECT_EQ(info.hash_flag, 1);
    EXPECT_EQ(0, std::memcmp(info.md5, record.md5, 16));
    EXPECT_EQ(info.crc32, record.crc32);
    EXPECT_EQ(info.closing, 0);
    const auto* bytes = reinterpret_cast<const BYTE*>(&info);
    // The gaps follow from the layout: 4 + 4 + 4 + 1 + 16 bytes end at 29, crc32 is aligned to 32,
    // closing sits at 36, and the size is rounded up to 40. They must be zero so that no leftover
    // memory reaches the receiver.
    for (size_t padding : {29u, 30u, 31u, 37u, 38u, 39u}) EXPECT_EQ(bytes[padding], 0) << padding;
  }
}

TEST_F(HandOver, Failures) {
  PutFile(Win("x.exe"), "x");
  BackupRecord record;
  BackupId id = {sizeof(BackupId), 0, BackUp(Win("x.exe"), &record)};
  BackupSummary caller = {};
  Receiver receiver;
  receiver.answer = E_ACCESSDENIED;
  EXPECT_EQ(store_->HandOverArchive(&id, &receiver, &caller, 0), E_ACCESSDENIED);
  EXPECT_EQ(store_->HandOverArchive(nullptr, &receiver, &caller, 0), E_POINTER);
  EXPECT_EQ(store_->HandOverArchive(&id, nullptr, &caller, 0), E_POINTER);
  EXPECT_EQ(store_->HandOverArchive(&id, &receiver, nullptr, 0), E_POINTER);
  BackupId missing = {sizeof(BackupId), 0, 999};
  // Cleared after the one call that was meant to arrive, so the zero expected at the end covers
  // the missing row, the missing archive and the folder in its place.
  receiver.calls = 0;
  EXPECT_EQ(store_->HandOverArchive(&missing, &receiver, &caller, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(DeleteFileW(ArchiveOf(record).c_str()));
  EXPECT_EQ(store_->HandOverArchive(&id, &receiver, &caller, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A folder under the archive's name counts as no archive.
  ASSERT_TRUE(CreateDirectoryW(ArchiveOf(record).c_str(), nullptr));
  EXPECT_EQ(store_->HandOverArchive(&id, &receiver, &caller, 0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(receiver.calls, 0);
}

}  // namespace
}  // namespace vxtest
