// The archive reader: its cursor, lookups, extractions and results, on
// archives of our writer and on hand-made ones, damaged and hostile included.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "archive/archive_test_support.h"
#include "archive/zip_reader.h"
#include "archive/zip_times.h"
#include "common/unique_handle.h"
#include "platform/fault.h"

namespace Orvane {
namespace {

using vxtest::ProgressLog;
using vxtest::Ref;
using vxtest::ZipBuilder;

// One file to be packed by WriteArchive: the name is the one stored in the archive, which may hold
// a path, while the content first goes through a temporary file on disk. The pointer is not
// copied, and the tests here pass string literals.
struct Item {
  const char* name;
  std::string content;
};

// Records, with every progress report, the size that the target file has
// on disk at that moment.
struct SizeAtEachReport : IQVZipProgress {
  // The path must be the very file the extraction is writing, under its final name, because each
  // report looks that file up again by path.
  explicit SizeAtEachReport(WString target) : path(std::move(target)) {}
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG total, ULONG done) override {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    // A file that cannot be found counts as 0 bytes, so a report made before the file exists fails
    // the check against the bytes done. The low half of the size is enough for the few megabytes
    // used here.
    ULONG size = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
    calls.push_back({total, done, size});
    return S_OK;
  }
  // One report per 16 KiB of an item of `size` bytes, each after its bytes
  // reached the file.
  void ExpectEveryStepAfterItsBytes(size_t size) const {
    // The expected number of reports is the size divided by the step, rounded up. For 40000 bytes
    // that is (40000 + 16383) / 16384 = 3 reports, with 16384, 32768 and 40000 bytes done. An item
    // of size 0 would have to give no report.
    constexpr ULONG kStep = 16 * 1024;
    // A failed ASSERT leaves this helper, not the test that called it; it stands first so that the
    // loop does not run over a wrong number of reports.
    ASSERT_EQ(calls.size(), (size + kStep - 1) / kStep);
    ULONG previous = 0;
    for (const Call& call : calls) {
      EXPECT_EQ(call.total, size);
      EXPECT_EQ(call.done, std::min<ULONG>(previous + kStep, static_cast<ULONG>(size)));
      // The file may hold more than was reported, so this is a lower bound and not an equality.
      // What it rules out is a report of bytes that are still on their way to the disk.
      EXPECT_GE(call.sizeOnDisk, call.done);
      previous = call.done;
    }
  }
  struct Call {
    ULONG total, done, sizeOnDisk;
  };
  WString path;
  std::vector<Call> calls;
};

// Gives each test a fresh reader with nothing open, and two sources of archives: WriteArchive goes
// through the real writer, PutArchive stores bytes from ZipBuilder, whose headers can claim things
// that do not fit the data. The Current helpers read the item that the cursor stands on.
class ZipReader : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
    vxtest::ArchiveTest::SetUp();
    vxtest::NewUnzip(unzip_);
  }
  // The reader goes before the base fixture is torn down, in the reverse order of SetUp, so the
  // base does not clean up around a reader that may still have an archive open.
  void TearDown() override {
    unzip_.Reset();
    vxtest::ArchiveTest::TearDown();
  }

  // Packs the items in the given order with one password; a null password leaves them unencrypted.
  // There is no closing call: the archive is complete once the writer is released at the end of
  // the function, and callers read the file right after that. A failed ASSERT ends only this
  // helper, and the test goes on.
  void WriteArchive(const WString& path, const char* password, const std::vector<Item>& items,
                    const char* comment = nullptr) {
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(path.c_str(), password, comment), S_OK);
    for (const Item& item : items) {
      // The same source file is rewritten for each item, which works because AddFile has taken the
      // bytes in by the time it returns.
      PutFile(Win("source.tmp"), item.content);
      ASSERT_EQ(zip->AddFile(Win("source.tmp").c_str(), W(item.name).c_str(), nullptr), S_OK) << item.name;
    }
  }
  // For archives that the writer would not produce: odd names, false sizes or checksums, unknown
  // methods, chosen attributes. No password is involved.
  void PutArchive(const WString& path, const ZipBuilder& builder, const std::string& comment = std::string()) {
    PutFile(path, builder.Build(comment));
  }
  // The name comes as a BSTR that belongs to the caller, hence the SysFreeString. Each character
  // is cut down to a char, so the text is faithful for ASCII names only. With no item current the
  // call still succeeds and the result is an empty string.
  std::string CurrentName() {
    BSTR name = nullptr;
    EXPECT_EQ(unzip_->GetItemName(&name), S_OK);
    std::string text;
    for (const WCHAR* p = name; p != nullptr && *p != 0; ++p) text.push_back(static_cast<char>(*p));
    SysFreeString(name);
    return text;
  }
  ULONGLONG CurrentSize() {
    // Starts from a value that no test expects, so a call that returns S_OK without storing a size
    // is noticed. With an archive open but no current item the expected size is 0.
    ULONGLONG size = 12345;
    EXPECT_EQ(unzip_->GetItemSize(&size), S_OK);
    return size;
  }
  // The current item through ExtractToBuffer in one piece.
  HRESULT ReadCurrent(std::string& out, size_t capacity) {
    // The fill byte shows how far the reader wrote: a refused read must leave all of it, and after
    // the last piece the rest of the buffer still holds it. Callers cut the result to the true
    // length themselves.
    out.assign(capacity, '\x5A');
    return unzip_->ExtractToBuffer(out.data(), static_cast<ULONG>(capacity), nullptr);
  }
  // OPEN_ALWAYS keeps what an existing file holds and starts at position 0, so appending needs a
  // seek. The share mode 0 bars a second open while the handle lives; tests therefore close it, by
  // scope or Reset, before they read the file back.
  static UniqueHandle OpenForWriting(const WString& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  Ref<IQVUnzip> unzip_;
};

// Fixes which error wins when nothing is open. Bad arguments are reported ahead of the missing
// archive: a null result pointer gives E_POINTER, a null buffer or an unusable handle
// E_INVALIDARG, and a call with sound arguments E_HANDLE.
TEST_F(ZipReader, WithoutAnArchive) {
  char buffer[8] = "xxxxxxx";
  BSTR name = nullptr;
  ULONGLONG size = 0;
  EXPECT_FALSE(unzip_->FindFirst(nullptr));
  EXPECT_FALSE(unzip_->FindFirst(TEXT("a")));
  EXPECT_FALSE(unzip_->FindNext());
  EXPECT_TRUE(unzip_->IsEnd());
  EXPECT_EQ(unzip_->GetComment(buffer, 8, nullptr), E_HANDLE);
  EXPECT_EQ(unzip_->GetComment(nullptr, 8, nullptr), E_POINTER);
  EXPECT_EQ(unzip_->GetItemName(&name), E_HANDLE);
  EXPECT_EQ(unzip_->GetItemName(nullptr), E_POINTER);
  EXPECT_EQ(unzip_->GetItemSize(&size), E_HANDLE);
  EXPECT_EQ(unzip_->GetItemSize(nullptr), E_POINTER);
  EXPECT_EQ(unzip_->ExtractToFile(Win("x").c_str(), nullptr, TRUE), E_HANDLE);
  // Null folder and null name are legal arguments with a meaning of their own, so this fails for
  // the missing archive and not for its arguments.
  EXPECT_EQ(unzip_->ExtractToFolder(nullptr, nullptr, nullptr, TRUE), E_HANDLE);
  EXPECT_EQ(unzip_->ExtractToHandle(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(unzip_->ExtractToHandle(INVALID_HANDLE_VALUE, nullptr), E_INVALIDARG);
  EXPECT_EQ(unzip_->ExtractToBuffer(nullptr, 8, nullptr), E_INVALIDARG);
  EXPECT_EQ(unzip_->ExtractToBuffer(buffer, 8, nullptr), E_HANDLE);
}

TEST_F(ZipReader, WhatIsNoArchiveFailsToOpen) {
  PutFile(Win("text.zip"), "this is not an archive, only some text that is long enough to be searched");
  PutFile(Win("empty.zip"), "");
  WriteArchive(Win("good.zip"), nullptr, {{"a.txt", "a"}});
  std::string good = GetFile(Win("good.zip"));
  // An end record without a comment takes the last 22 bytes of a zip file, so 12 of them remain
  // here: the signature is still there, the record is not complete.
  PutFile(Win("cut.zip"), good.substr(0, good.size() - 10));  // end record cut
  std::string otherDisk = good;
  // The end record starts at size - 22, and the number of the disk is the two-byte field at offset
  // 4. Setting its low byte is enough.
  otherDisk[otherDisk.size() - 22 + 4] = 1;  // the end record says another disk
  PutFile(Win("disk.zip"), otherDisk);
  std::string counts = good;
  // Offset 8 counts the entries on this disk and offset 10 the entries in total. The archive has
  // one item, so the fields now say 2 and 1.
  counts[counts.size() - 22 + 8] = 2;  // entries on this disk differ from the total
  PutFile(Win("counts.zip"), counts);
  for (const char* name : {"text.zip", "empty.zip", "missing.zip", "cut.zip", "disk.zip", "counts.zip"}) {
    // Every bad file meets a reader that has a good archive open. Without this step the E_HANDLE
    // below would prove nothing, since a reader that never opened an archive answers the same.
    ASSERT_EQ(unzip_->Open(Win("good.zip").c_str(), nullptr), S_OK);
    EXPECT_EQ(unzip_->Open(Win(name).c_str(), nullptr), E_FAIL) << name;
    ULONGLONG size = 0;
    EXPECT_EQ(unzip_->GetItemSize(&size), E_HANDLE) << name;  // the earlier archive is closed
    EXPECT_TRUE(unzip_->IsEnd());
  }
  // Opening reports unusable arguments as a plain E_FAIL, unlike the extraction calls with their
  // E_INVALIDARG.
  EXPECT_EQ(unzip_->Open(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(unzip_->OpenHandle(nullptr, nullptr), E_FAIL);
  EXPECT_EQ(unzip_->OpenHandle(INVALID_HANDLE_VALUE, nullptr), E_FAIL);
}

// The cursor has three states: before the first item, on an item, and past the end. IsEnd is true
// in the first and the last, and extraction is refused in both with E_HANDLE, but the name and
// size differ: empty and 0 before the start, those of the last item after the end.
TEST_F(ZipReader, CursorWalksEveryItemOnceInOrder) {
  WriteArchive(Win("a.zip"), "pw", {{"one.txt", "1"}, {"dir\\two.txt", "22"}, {"three.txt", "333"}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  // Opened, nothing current yet.
  EXPECT_TRUE(unzip_->IsEnd());
  EXPECT_EQ(CurrentName(), "");
  EXPECT_EQ(CurrentSize(), 0u);
  char buffer[4];
  EXPECT_EQ(unzip_->ExtractToBuffer(buffer, 4, nullptr), E_HANDLE);
  EXPECT_EQ(unzip_->ExtractToFile(Win("x").c_str(), nullptr, TRUE), E_HANDLE);
  EXPECT_EQ(unzip_->ExtractToFolder(Win("").c_str(), nullptr, nullptr, TRUE), E_HANDLE);
  UniqueHandle target = OpenForWriting(Win("h.bin"));
  // The handle is a valid one, so E_HANDLE speaks of the missing current item; a bad handle would
  // give E_INVALIDARG.
  EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), E_HANDLE);

  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  EXPECT_FALSE(unzip_->IsEnd());
  EXPECT_EQ(CurrentName(), "one.txt");
  EXPECT_EQ(CurrentSize(), 1u);
  ASSERT_TRUE(unzip_->FindNext());
  // The item was added with a backslash in its name; in the archive and in the listing it has a
  // slash.
  EXPECT_EQ(CurrentName(), "dir/two.txt");
  EXPECT_EQ(CurrentSize(), 2u);
  ASSERT_TRUE(unzip_->FindNext());
  EXPECT_EQ(CurrentName(), "three.txt");
  EXPECT_FALSE(unzip_->FindNext());
  EXPECT_TRUE(unzip_->IsEnd());
  EXPECT_EQ(CurrentName(), "three.txt");  // past the end, still the last item
  EXPECT_EQ(CurrentSize(), 3u);
  // Stepping on at the end changes nothing, so a caller may ask again without moving off the last
  // item's name and size.
  EXPECT_FALSE(unzip_->FindNext());
  EXPECT_TRUE(unzip_->IsEnd());
  EXPECT_EQ(unzip_->ExtractToBuffer(buffer, 4, nullptr), E_HANDLE);

  // Going back to the start works after the end.
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  EXPECT_EQ(CurrentName(), "one.txt");
}

// An archive of nothing but an end record and a comment is valid and opens. The lookups are what
// fails, with and without a name, and FindNext finds no first item to step to either.
TEST_F(ZipReader, EmptyArchive) {
  WriteArchive(Win("empty.zip"), "pw", {}, "just a comment");
  ASSERT_EQ(unzip_->Open(Win("empty.zip").c_str(), "pw"), S_OK);
  EXPECT_FALSE(unzip_->FindFirst(nullptr));
  EXPECT_TRUE(unzip_->IsEnd());
  EXPECT_FALSE(unzip_->FindNext());
  EXPECT_FALSE(unzip_->FindFirst(TEXT("anything")));
}

TEST_F(ZipReader, FindByNameIgnoresAsciiCaseOnly) {
  ZipBuilder builder;
  for (const char* name : {"dir/a.txt", "pack.ovzip", "\xC3\x84rger.txt", "second/pack.ovzip", "pack.ovzip"}) {
    // Each item holds its own name as content, so the bytes read back tell which stored name a
    // lookup matched.
    builder.Add({name, name});
  }
  // These two lie on either side of the length limit. The 255-letter name is found even in the
  // other case, while the 256-letter one is in the archive and is still not found by its exact
  // name.
  builder.Add({std::string(255, 'L'), "255"});
  builder.Add({std::string(256, 'M'), "256"});
  PutArchive(Win("a.zip"), builder);
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);

  struct Case {
    std::string wanted;
    // The whole stored path is compared, not its last part: "a.txt" finds nothing although
    // "dir/a.txt" is there.
    const char* found;  // content of the item found, or null
  } cases[] = {
      {"PACK.OVZIP", "pack.ovzip"},  // the first of two equal names
      {"Pack.OvZip", "pack.ovzip"},
      {"DIR/A.TXT", "dir/a.txt"},
      {"dir\\a.txt", nullptr},  // a backslash is not a slash here
      {"a.txt", nullptr},
      {"\xC3\xA4rger.txt", nullptr},  // non-ASCII letters match exactly only
      {"\xC3\x84RGER.TXT", "\xC3\x84rger.txt"},
      {std::string(255, 'l'), "255"},
      {std::string(256, 'M'), nullptr},  // 256 bytes or more find nothing
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.substr(0, 20));
    EXPECT_EQ(unzip_->FindFirst(W(c.wanted.c_str()).c_str()) != FALSE, c.found != nullptr);
    std::string content;
    if (c.found != nullptr) {
      ULONGLONG size = CurrentSize();
      EXPECT_EQ(ReadCurrent(content, static_cast<size_t>(size)), S_OK);
      EXPECT_EQ(content, c.found);
    } else {
      // A failed lookup does not keep the previous item. The cursor goes back to the state before
      // the first item, with an empty name and size 0, which is why FindNext then leads to the
      // first one.
      EXPECT_TRUE(unzip_->IsEnd());
      EXPECT_EQ(CurrentName(), "");
      EXPECT_EQ(CurrentSize(), 0u);
    }
  }
  // After a lookup that found nothing, FindNext starts at the first item.
  EXPECT_FALSE(unzip_->FindFirst(TEXT("nothing")));
  ASSERT_TRUE(unzip_->FindNext());
  EXPECT_EQ(CurrentName(), "dir/a.txt");
}

TEST_F(ZipReader, HostileNamesCannotLeaveTheTargetFolder) {
  ZipBuilder builder;
  // Each name tries another way out: parent steps with either slash, a drive, a leading slash,
  // steps that undo a folder and go on upwards, and a server path. One of them resolves to nothing
  // at all.
  const char* names[] = {"../../evil1.txt", "..\\..\\evil2.txt",           "C:/evil3.txt",
                         "/evil4.txt",      "ok/../../../evil5.txt",       "D:\\outside\\evil6.txt",
                         "sub/../..",       "\\\\server\\share\\evil7.txt"};
  for (const char* name : names) builder.Add({name, name});
  PutArchive(Win("hostile.zip"), builder);
  // The target lies two levels below the drive's root, so a followed "../../evil1.txt" would land
  // in c, one of the folders searched at the end.
  std::filesystem::create_directories(Host("c/deep/target"));

  ASSERT_EQ(unzip_->Open(Win("hostile.zip").c_str(), nullptr), S_OK);
  // What the listing shows after cleaning: drive, leading slashes and parent steps are gone, so
  // "ok/../../../evil5.txt" becomes "evil5.txt". Inner backslashes stay, as in
  // "outside\evil6.txt".
  const char* listed[] = {"evil1.txt", "evil2.txt",          "evil3.txt", "evil4.txt",
                          "evil5.txt", "outside\\evil6.txt", "",          "server\\share\\evil7.txt"};
  BOOL more = unzip_->FindFirst(nullptr);
  for (const char* expected : listed) {
    ASSERT_TRUE(more);
    EXPECT_EQ(CurrentName(), expected);
    HRESULT hr = unzip_->ExtractToFolder(Win("deep\\target").c_str(), nullptr, nullptr, TRUE);
    // An item whose name is cleaned away has nothing to be called on disk, so its extraction
    // fails. The cursor still moves on to the item after it.
    EXPECT_EQ(hr, *expected != 0 ? S_OK : E_FAIL) << expected;
    more = unzip_->FindNext();
  }
  EXPECT_FALSE(more);
  // Everything landed in the target folder; nothing beside or above it.
  size_t inside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Host("c/deep/target"))) {
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    ++inside;
  }
  // Eight items less the one with the empty name. All seven are plain files directly in the
  // target, because without a given name ExtractToFolder takes just the last part of the item's
  // name; "outside" and "server" do not become folders.
  EXPECT_EQ(inside, 7u);
  for (const char* place : {"c", "c/deep"}) {
    for (const auto& entry : std::filesystem::directory_iterator(Host(place))) {
      EXPECT_EQ(entry.path().filename().string().find("evil"), std::string::npos) << entry.path();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Host("d/outside")));
}

TEST_F(ZipReader, ExtractToFileHonoursOverwrite) {
  WriteArchive(Win("a.zip"), "pw", {{"pack.ovzip", "new content"}});
  PutFile(Win("target.bin"), "old");
  std::filesystem::create_directories(Host("c/folder"));
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(TEXT("pack.ovzip")));
  EXPECT_EQ(unzip_->ExtractToFile(Win("target.bin").c_str(), nullptr, FALSE), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(GetFile(Win("target.bin")), "old");
  // 0x80070050 is HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), Win32 error 80. Without overwrite a
  // folder under the target's name counts as taken just as a file does.
  EXPECT_EQ(unzip_->ExtractToFile(Win("folder").c_str(), nullptr, FALSE), static_cast<HRESULT>(0x80070050));
  EXPECT_EQ(unzip_->ExtractToFile(Win("target.bin").c_str(), nullptr, TRUE), S_OK);
  EXPECT_EQ(GetFile(Win("target.bin")), "new content");
  // Folders on the way are created.
  EXPECT_EQ(unzip_->ExtractToFile(Win("a\\b\\c\\deep.bin").c_str(), nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("a\\b\\c\\deep.bin")), "new content");
  // A folder in the way of an overwrite cannot be replaced by a file.
  EXPECT_EQ(unzip_->ExtractToFile(Win("folder").c_str(), nullptr, TRUE), E_FAIL);
}

// The reader remembers the current directory at the time of Open and puts relative targets below
// it. The test changes directory between Open and the extraction to tell the two apart: the files
// must turn up in "opened" and not in "elsewhere".
TEST_F(ZipReader, RelativeTargetsStayBelowTheDirectoryOfOpen) {
  WriteArchive(Win("a.zip"), nullptr, {{"dir/name.txt", "content"}});
  std::filesystem::create_directories(Host("c/opened"));
  std::filesystem::create_directories(Host("c/elsewhere"));
  std::filesystem::current_path(Host("c/opened"));
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  std::filesystem::current_path(Host("c/elsewhere"));
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  EXPECT_EQ(unzip_->ExtractToFile(TEXT("sub\\out.txt"), nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("opened\\sub\\out.txt")), "content");
  // Without a target: the item's file name, below the same directory.
  EXPECT_EQ(unzip_->ExtractToFile(nullptr, nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("opened\\name.txt")), "content");
  // The name.txt of the previous call is in the way, which also shows that a target built from the
  // item's name is subject to the overwrite flag.
  EXPECT_EQ(unzip_->ExtractToFile(nullptr, nullptr, FALSE), static_cast<HRESULT>(0x80070050));
  // The same with ExtractToFolder and a relative folder.
  EXPECT_EQ(unzip_->ExtractToFolder(TEXT("f"), TEXT("g.txt"), nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("opened\\f\\g.txt")), "content");
  EXPECT_FALSE(std::filesystem::exists(Host("c/elsewhere/sub")));
}

TEST_F(ZipReader, ExtractToFolderJoinsFolderAndName) {
  WriteArchive(Win("a.zip"), nullptr, {{"dir/item.txt", "content"}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  // Two backslashes end the folder and two begin the name; the join leaves one separator between
  // them, giving out\renamed.txt.
  EXPECT_EQ(unzip_->ExtractToFolder(Win("out\\\\").c_str(), TEXT("\\\\renamed.txt"), nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("out\\renamed.txt")), "content");
  EXPECT_EQ(unzip_->ExtractToFolder(Win("out").c_str(), nullptr, nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("out\\item.txt")), "content");
#if !defined(_WIN32)  // there the current drive is the machine's own
  // No folder: the joined path begins with a backslash, the root of the current drive.
  std::filesystem::create_directories(Host("c/cwd"));
  std::filesystem::current_path(Host("c/cwd"));
  // The current directory is one level below the root, so a file placed in it would be at
  // cwd\item.txt. Finding it at the root shows that the joined path "\item.txt" was taken as
  // rooted.
  EXPECT_EQ(unzip_->ExtractToFolder(nullptr, nullptr, nullptr, FALSE), S_OK);
  EXPECT_EQ(GetFile(Win("item.txt")), "content");
#endif
}

// S_FALSE means that more of the item is left, S_OK that the last byte was delivered. The reader
// keeps the position between calls, and this test fixes what resets it: finishing the item, moving
// the cursor, and another extraction in between.
TEST_F(ZipReader, ExtractToBufferInPieces) {
  std::string content = vxtest::SampleContent(100001);
  WriteArchive(Win("a.zip"), "pw", {{"pack.info.ovzip", content}, {"empty", ""}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(TEXT("pack.info.ovzip")));
  ASSERT_EQ(CurrentSize(), content.size());
  std::string whole;
  // A buffer of exactly the item's size ends with S_OK at once; there is no extra empty call to
  // learn that the item is done.
  EXPECT_EQ(ReadCurrent(whole, content.size()), S_OK);
  EXPECT_EQ(whole, content);

  // Half the size, rounded up: more, then the rest.
  size_t half = (content.size() + 1) / 2;
  std::string first, second;
  EXPECT_EQ(ReadCurrent(first, half), S_FALSE);
  EXPECT_EQ(ReadCurrent(second, half), S_OK);
  EXPECT_EQ(first + second.substr(0, content.size() - half), content);
  // After S_OK the item starts again.
  EXPECT_EQ(ReadCurrent(first, half), S_FALSE);
  EXPECT_EQ(first, content.substr(0, half));
  // Reading item information ends the piecewise read.
  ASSERT_TRUE(unzip_->FindFirst(TEXT("pack.info.ovzip")));
  EXPECT_EQ(ReadCurrent(first, half), S_FALSE);
  EXPECT_EQ(first, content.substr(0, half));
  // The extraction falls between two pieces of the same item and needs the item from its start, so
  // the half-finished read is dropped and the next piece begins at byte 0 again.
  EXPECT_EQ(unzip_->ExtractToFile(Win("whole.bin").c_str(), nullptr, FALSE), S_OK);
  EXPECT_EQ(ReadCurrent(first, half), S_FALSE);
  EXPECT_EQ(first, content.substr(0, half));
  // Small pieces add up to the item.
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  std::string pieces, piece;
  HRESULT hr = S_FALSE;
  // 100001 bytes in pieces of 4096 take 25 calls, the last one with 1697 bytes. The bound on the
  // calls ends the loop if S_OK never comes.
  for (int calls = 0; hr == S_FALSE && calls < 1000; ++calls) {
    hr = ReadCurrent(piece, 4096);
    pieces += piece.substr(0, std::min<size_t>(4096, content.size() - pieces.size()));
  }
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(pieces, content);

  ASSERT_TRUE(unzip_->FindNext());
  EXPECT_EQ(CurrentName(), "empty");
  EXPECT_EQ(ReadCurrent(piece, 16), S_OK);  // size 0: done at once
  EXPECT_EQ(unzip_->ExtractToBuffer(nullptr, 16, nullptr), E_INVALIDARG);
}

TEST_F(ZipReader, SizesOf2GiBAndMoreAreNotNegative) {
  ZipBuilder builder;
  for (uint32_t size : {0x7FFFFFFFu, 0x80000000u, 0xC0000000u, 0xFFFFFFFFu}) {
    // The name carries the expected size as decimal text, and the few bytes of real content do not
    // matter because nothing is extracted. Read as a signed 32-bit number, 0x80000000 would widen
    // to 18446744071562067968 and not 2147483648.
    ZipBuilder::Entry entry{"big" + std::to_string(size), "only the size is read", 8};
    entry.overrideSize = true;
    entry.size = size;
    builder.Add(entry);
  }
  PutArchive(Win("big.zip"), builder);
  ASSERT_EQ(unzip_->Open(Win("big.zip").c_str(), nullptr), S_OK);
  for (BOOL more = unzip_->FindFirst(nullptr); more; more = unzip_->FindNext()) {
    EXPECT_EQ(std::to_string(CurrentSize()), CurrentName().substr(3));
  }
}

TEST_F(ZipReader, ExtractToBufferWithNoRoomIsRefused) {
  WriteArchive(Win("a.zip"), nullptr, {{"item.bin", "content"}, {"empty.bin", ""}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  char buffer[8];
  for (BOOL more = unzip_->FindFirst(nullptr); more; more = unzip_->FindNext()) {
    // A length of 0 is an argument error even for the empty item, which would have fitted. After
    // the loop it also wins over the missing current item, which alone would give E_HANDLE.
    EXPECT_EQ(unzip_->ExtractToBuffer(buffer, 0, nullptr), E_INVALIDARG) << CurrentName();
  }
  EXPECT_EQ(unzip_->ExtractToBuffer(buffer, 0, nullptr), E_INVALIDARG);  // no item current either
}

TEST_F(ZipReader, WrongPasswordFailsBeforeAnyByteIsDelivered) {
  std::string content = vxtest::SampleContent(50000);
  // The encryption headers are random: an empty password passes the check
  // byte of an entry once in 256 archives, so write one where it does not.
  for (int attempt = 0; attempt < 100; ++attempt) {
    WriteArchive(Win("a.zip"), "right", {{"deflated.bin", content}, {"stored.zip", content}});
    if (vxtest::CheckBytesRefuse(GetFile(Win("a.zip")), "")) break;
  }
  // Made from the archive that the loop above settled on. A wrong password is told by the check
  // byte in an entry's encryption header, and these are new with each archive, so a password
  // picked for an earlier one could pass here.
  std::string wrong = vxtest::WrongPasswordFor(GetFile(Win("a.zip")));
  // The cast gives the list one element type; a bare nullptr would not let it be deduced. A null
  // and an empty password must both be refused for encrypted items, like a wrong one.
  for (const char* password : {wrong.c_str(), "", static_cast<const char*>(nullptr)}) {
    ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), password), S_OK);
    for (const char* name : {"deflated.bin", "stored.zip"}) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(unzip_->FindFirst(W(name).c_str()));
      std::string buffer;
      EXPECT_EQ(ReadCurrent(buffer, content.size()), E_FAIL);
      EXPECT_EQ(buffer, std::string(content.size(), '\x5A'));  // untouched
      EXPECT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), E_FAIL);
      UniqueHandle target = OpenForWriting(Win("handle.bin"));
      ProgressLog progress;
      // The refusal has to come before the first write: the file behind the caller's handle stays
      // at 0 bytes and no progress is reported.
      EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), &progress), E_FAIL);
      EXPECT_EQ(GetFileSize(target.Get(), nullptr), 0u);
      EXPECT_TRUE(progress.calls.empty());
    }
  }
  // The same archive with the right password shows that the failures above came from the password
  // and not from the data.
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "right"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(TEXT("stored.zip")));
  std::string buffer;
  EXPECT_EQ(ReadCurrent(buffer, content.size()), S_OK);
  EXPECT_EQ(buffer, content);
}

// A password given at Open is not held against items that are not encrypted.
TEST_F(ZipReader, PlainItemsNeedNoPassword) {
  WriteArchive(Win("a.zip"), nullptr, {{"plain.txt", "plain"}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "any password"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  std::string buffer;
  EXPECT_EQ(ReadCurrent(buffer, 5), S_OK);
  EXPECT_EQ(buffer, "plain");
}

TEST_F(ZipReader, DamagedItemsFailTheirExtraction) {
  std::string content = vxtest::SampleContent(40000);
  ZipBuilder builder;
  ZipBuilder::Entry badCrc{"bad-crc.bin", content, 8};
  badCrc.overrideCrc = true;
  // The data inflates without complaint and has the right length; only the checksum, known once
  // the last byte is out, gives the damage away.
  badCrc.crc = 0x12345678;
  builder.Add(badCrc);
  ZipBuilder::Entry shortData{"short.bin", content, 0};
  shortData.overrideSize = true;
  // Stored data of 40000 bytes under a size of 41000: the reader runs out of input before the
  // announced end and must fail instead of passing on a short item.
  shortData.size = static_cast<uint32_t>(content.size() + 1000);  // announces more than there is
  builder.Add(shortData);
  ZipBuilder::Entry absurd{"absurd.bin", content, 8};
  absurd.overrideSize = true;
  absurd.size = 0x7FFFFFF0;  // an absurd size must not be allocated or waited for
  builder.Add(absurd);
  builder.Add({"method12.bin", content, 12});
  builder.Add({"method99.bin", content, 99});
  builder.Add({"good.bin", content, 8});
  PutArchive(Win("damaged.zip"), builder);
  ASSERT_EQ(unzip_->Open(Win("damaged.zip").c_str(), nullptr), S_OK);
  for (const char* name : {"bad-crc.bin", "short.bin", "absurd.bin", "method12.bin", "method99.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(unzip_->FindFirst(W(name).c_str()));  // listed all the same
    std::string buffer;
    // Twice the content is room for the item in one call, also for the 41000 bytes that short.bin
    // claims. A smaller buffer could get S_FALSE for a first piece before the damage is reached.
    EXPECT_EQ(ReadCurrent(buffer, 2 * content.size()), E_FAIL);
    EXPECT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), E_FAIL);
    UniqueHandle target = OpenForWriting(Win("handle.bin"));
    EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), E_FAIL);
  }
  // The same reader, after five failed items, still delivers a sound one from the same archive.
  ASSERT_TRUE(unzip_->FindFirst(TEXT("good.bin")));
  std::string buffer;
  EXPECT_EQ(ReadCurrent(buffer, content.size()), S_OK);
  EXPECT_EQ(buffer, content);

  // Cut inside the data of the last item: the directory is gone, so is the archive.
  std::string bytes = builder.Build();
  PutFile(Win("cut.zip"), bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(unzip_->Open(Win("cut.zip").c_str(), nullptr), E_FAIL);
}

// With threads allowed, a large encrypted item is read and decrypted on a
// thread of its own while the caller's thread inflates and writes: the same
// bytes come out, and damaged data or a failing read still fail the
// extraction (the thread is stopped and joined on every path) and leave the
// reader able to go on.
TEST_F(ZipReader, LargeEncryptedItemsOnTwoThreads) {
  std::string content = vxtest::SampleContent(3 << 20, 21);
  WriteArchive(Win("a.zip"), "pw", {{"big.bin", content}, {"after.txt", "after"}});
  std::string bytes = GetFile(Win("a.zip"));
  vxtest::ZipLayout layout = vxtest::ParseZip(bytes);
  ASSERT_TRUE(layout.valid) << layout.error;
  std::string flipped = bytes;
  // One bit is flipped in the middle of the compressed data, far behind the encryption header. The
  // password is therefore accepted, and the damage comes to light while the item is already being
  // extracted.
  flipped[layout.entries[0].dataOffset + layout.entries[0].compressedSize / 2] ^= 0x40;
  PutFile(Win("flipped.zip"), flipped);

  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    // The variable is set before a new reader is made, so the reader meets the setting from its
    // first moment; one kept from the previous pass would have been created under the other value.
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    vxtest::NewUnzip(unzip_);
    ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
    ASSERT_TRUE(unzip_->FindFirst(TEXT("big.bin")));
    ASSERT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), S_OK);
    EXPECT_EQ(GetFile(Win("out.bin")), content);
    {
      // The block closes the handle before the file is read back. The second pass finds the file
      // of the first and writes over it from position 0 with the same number of bytes.
      UniqueHandle target = OpenForWriting(Win("handle.bin"));
      ASSERT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), S_OK);
    }
    EXPECT_EQ(GetFile(Win("handle.bin")), content);
    SizeAtEachReport progress(Win("progress.bin"));
    ASSERT_EQ(unzip_->ExtractToFile(Win("progress.bin").c_str(), &progress, TRUE), S_OK);
    progress.ExpectEveryStepAfterItsBytes(content.size());
    if (vxplat::FaultsAvailable()) {
      vxplat::FailNext("ReadFile", ERROR_READ_FAULT, 5);
      EXPECT_EQ(unzip_->ExtractToFile(Win("fault.bin").c_str(), nullptr, TRUE), E_FAIL);
      // On two threads the writes are the reading thread's.
      vxplat::FailNext("WriteFile", ERROR_DISK_FULL, 3);
      EXPECT_EQ(unzip_->ExtractToFile(Win("full.bin").c_str(), nullptr, TRUE), E_FAIL);
      // Drops a fault that has not struck yet, so that it cannot hit the extractions below, which
      // must succeed.
      vxplat::ClearFaults();
    }
    // No new Open after the failures: the next item has to come out of the very reader whose
    // extractions were just broken off.
    ASSERT_TRUE(unzip_->FindFirst(TEXT("after.txt")));
    ASSERT_EQ(unzip_->ExtractToFile(Win("after.txt").c_str(), nullptr, TRUE), S_OK);
    EXPECT_EQ(GetFile(Win("after.txt")), "after");

    ASSERT_EQ(unzip_->Open(Win("flipped.zip").c_str(), "pw"), S_OK);
    ASSERT_TRUE(unzip_->FindFirst(TEXT("big.bin")));
    EXPECT_EQ(unzip_->ExtractToFile(Win("damaged.bin").c_str(), nullptr, TRUE), E_FAIL);
    ASSERT_TRUE(unzip_->FindFirst(TEXT("after.txt")));
    EXPECT_EQ(unzip_->ExtractToFile(Win("after.txt").c_str(), nullptr, TRUE), S_OK);
  }
}

TEST_F(ZipReader, DirectoryThatPromisesMoreItemsThanItHas) {
  ZipBuilder builder;
  builder.Add({"a.txt", "a"});
  builder.Add({"b.txt", "b"});
  std::string bytes = builder.Build();
  size_t end = bytes.size() - 22;
  // Both counts are changed together, since an end record whose two counts differ is not opened at
  // all. Open takes the number on trust, and the shortage shows only when the cursor gets there.
  bytes[end + 8] = bytes[end + 10] = 5;  // five items announced, two present
  PutFile(Win("a.zip"), bytes);
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  ASSERT_TRUE(unzip_->FindNext());
  EXPECT_FALSE(unzip_->FindNext());  // the third cannot be read
  EXPECT_TRUE(unzip_->IsEnd());
  // A search for an absent name runs on to the third, unreadable entry. That must end the search
  // as not found and leave the two real items within reach.
  EXPECT_FALSE(unzip_->FindFirst(TEXT("c.txt")));
  ASSERT_TRUE(unzip_->FindFirst(TEXT("b.txt")));  // still usable
}

TEST_F(ZipReader, GetCommentCopiesAndTerminates) {
  WriteArchive(Win("a.zip"), nullptr, {}, "hello");
  WriteArchive(Win("none.zip"), nullptr, {});
  struct Case {
    const char* archive;
    // The length is the buffer's size, with room for the terminator. The count returned is the
    // smaller of that length and the comment's length, so with 5 it says 5 although the text is
    // "hell", and with 1 it says 1 for an empty text.
    ULONG length;
    ULONG copied;
    std::string text;
  } cases[] = {
      {"a.zip", 16, 5, "hello"}, {"a.zip", 6, 5, "hello"},
      {"a.zip", 5, 5, "hell"},  // the comment's length: the last byte gives way to the terminator
      {"a.zip", 1, 1, ""},       {"none.zip", 8, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + std::to_string(c.length));
    ASSERT_EQ(unzip_->Open(Win(c.archive).c_str(), nullptr), S_OK);
    char buffer[32];
    // Filled with a non-zero byte, so a terminator found afterwards was written by GetComment.
    std::memset(buffer, 'x', sizeof(buffer));
    ULONG copied = 99;
    ASSERT_EQ(unzip_->GetComment(buffer, c.length, &copied), S_OK);
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(unzip_->GetComment(buffer, c.length, nullptr), S_OK);
  }
  char buffer[4] = "abc";
  ULONG copied = 99;
  // With no room even for the terminator the call is refused and touches neither the buffer nor
  // the count, which keeps its starting value of 99.
  EXPECT_EQ(unzip_->GetComment(buffer, 0, &copied), E_INVALIDARG);
  EXPECT_EQ(std::string(buffer), "abc");
  EXPECT_EQ(copied, 99u);
  EXPECT_EQ(unzip_->GetComment(nullptr, 4, &copied), E_POINTER);
}

// MAX_PATH is 260 and includes the terminator, so 259 characters are the longest target that
// works. Each target that must fail here has exactly 260 once it is complete.
TEST_F(ZipReader, TargetsOfMaxPathCharactersFail) {
  WriteArchive(Win("a.zip"), nullptr, {{"x.txt", "x"}});
  std::filesystem::current_path(Host("c"));  // the base of relative targets
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  WString base(MAX_PATH, 0);
  // The call returns the length without the terminator, and resize cuts the buffer to it. A
  // backslash is added below unless the directory is a root, which ends in one already, so that
  // base counts what the reader puts in front of a relative target.
  base.resize(GetCurrentDirectoryW(MAX_PATH, base.data()));
  if (base.back() != '\\') base.push_back('\\');
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  // Two components, each short enough for any file system.
  WString folder = Win(std::string(150, 'a').c_str()) + TEXT("\\");
  WString longest = folder + WString(MAX_PATH - 1 - folder.size(), 'n');
  WString tooLong = longest + TEXT("n");
  EXPECT_EQ(unzip_->ExtractToFile(tooLong.c_str(), nullptr, TRUE), E_FAIL);
  EXPECT_EQ(unzip_->ExtractToFile(longest.c_str(), nullptr, TRUE), S_OK);
  EXPECT_EQ(GetFile(longest), "x");
  // A relative target counts with the directory put in front of it.
  WString relative = WString(150, 'a') + TEXT("\\") + WString(MAX_PATH - base.size() - 151, 'r');
  EXPECT_EQ(unzip_->ExtractToFile(relative.c_str(), nullptr, TRUE), E_FAIL);
  EXPECT_EQ(unzip_->ExtractToFolder(folder.c_str(), WString(MAX_PATH - folder.size(), 'f').c_str(), nullptr, TRUE),
            E_FAIL);
  // Nothing but the one file of 259 characters was written.
  size_t files = 0;
  // One folder is enough to look in: the relative target would go to the same folder of 150
  // letters, because the current directory is the root of that path.
  for (const auto& entry : std::filesystem::directory_iterator(Host("c/" + std::string(150, 'a')))) {
    EXPECT_EQ(entry.path().filename().string(), std::string(MAX_PATH - 1 - folder.size(), 'n'));
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ZipReader, ExtractToHandleWritesAtItsPosition) {
  WriteArchive(Win("a.zip"), "pw", {{"item.bin", "payload"}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  PutFile(Win("target.bin"), "HEAD");
  UniqueHandle target = OpenForWriting(Win("target.bin"));
  // The handle opens at position 0, so without this seek the payload would overwrite "HEAD".
  ASSERT_EQ(SetFilePointer(target.Get(), 0, nullptr, FILE_END), 4u);
  EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), S_OK);
  DWORD written = 0;
  // The handle is left open and just behind the payload, so the caller can go on writing there.
  EXPECT_TRUE(WriteFile(target.Get(), "!", 1, &written, nullptr));  // still open
  // The file was opened without sharing and must be closed before it is read back.
  target.Reset();
  EXPECT_EQ(GetFile(Win("target.bin")), "HEADpayload!");
}

TEST_F(ZipReader, FolderItems) {
  ZipBuilder builder;
  ZipBuilder::Entry folder{"sub/", ""};
  folder.versionMadeBy = 0x0314;  // Unix host: the directory bit is 0x40000000
  folder.externalAttributes = 0x41ED0010;
  builder.Add(folder);
  PutArchive(Win("folders.zip"), builder);
  ASSERT_EQ(unzip_->Open(Win("folders.zip").c_str(), nullptr), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  EXPECT_EQ(CurrentName(), "sub/");
  // A folder item becomes a folder under its own name, without the closing slash, and the missing
  // parent "out" is made as well.
  EXPECT_EQ(unzip_->ExtractToFolder(Win("out").c_str(), nullptr, nullptr, FALSE), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(Host("c/out/sub")));
  // Here the given path itself becomes the folder, along with the ones above it. A handle or a
  // buffer cannot hold a folder, so the two calls below succeed without delivering a byte.
  EXPECT_EQ(unzip_->ExtractToFile(Win("x\\y\\z").c_str(), nullptr, FALSE), S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(Host("c/x/y/z")));
  UniqueHandle target = OpenForWriting(Win("h.bin"));
  EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), S_OK);
  EXPECT_EQ(GetFileSize(target.Get(), nullptr), 0u);
  std::string buffer;
  EXPECT_EQ(ReadCurrent(buffer, 4), S_OK);
}

TEST_F(ZipReader, ExtractedFilesTakeTheItemsAttributes) {
  ZipBuilder builder;
  ZipBuilder::Entry readOnly{"readonly.txt", "read only"};
  readOnly.externalAttributes = 0x81000021;  // NTFS host: read-only and archive
  builder.Add(readOnly);
  ZipBuilder::Entry unixReadOnly{"unix.txt", "unix"};
  // The high byte 3 names a Unix host, so the upper 16 bits of the attributes are a file mode.
  // 0x8124 is a regular file without any write permission, which turns into the read-only
  // attribute.
  unixReadOnly.versionMadeBy = 0x0314;
  unixReadOnly.externalAttributes = 0x81240000;  // r--r--r--
  builder.Add(unixReadOnly);
  builder.Add({"plain.txt", "plain"});
  PutArchive(Win("attributes.zip"), builder);
  ASSERT_EQ(unzip_->Open(Win("attributes.zip").c_str(), nullptr), S_OK);
  struct Case {
    const char* name;
    bool readOnly;
  } cases[] = {{"readonly.txt", true}, {"unix.txt", true}, {"plain.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(unzip_->FindFirst(W(c.name).c_str()));
    ASSERT_EQ(unzip_->ExtractToFolder(Win("out").c_str(), nullptr, nullptr, FALSE), S_OK);
    WString path = Win((std::string("out\\") + c.name).c_str());
    DWORD attributes = GetFileAttributesW(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
    // Takes the read-only attribute off again, since on Windows it would keep the file from being
    // deleted later.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Progress comes after every 16 KiB written, and never ahead of the file:
// each report counts bytes already in it.
TEST_F(ZipReader, ProgressOfExtraction) {
  // Two whole blocks and a short one, so both the regular steps and a last report that ends at the
  // item's size are covered.
  std::string content = vxtest::SampleContent(2 * CZipReader::kExtractBlockSize + 100);
  WriteArchive(Win("a.zip"), "pw", {{"item.bin", content}, {"empty.bin", ""}});
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  SizeAtEachReport progress(Win("out.bin"));
  ASSERT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), &progress, FALSE), S_OK);
  progress.ExpectEveryStepAfterItsBytes(content.size());
  EXPECT_EQ(GetFile(Win("out.bin")), content);

  // An empty item creates an empty file.
  ASSERT_TRUE(unzip_->FindNext());
  ASSERT_EQ(unzip_->ExtractToFile(Win("empty.bin").c_str(), nullptr, FALSE), S_OK);
  EXPECT_TRUE(std::filesystem::exists(Host("c/empty.bin")));
  EXPECT_EQ(std::filesystem::file_size(Host("c/empty.bin")), 0u);
}

TEST_F(ZipReader, ArchiveThatBeginsInsideAFile) {
  // Written by our writer on a handle after a prefix (offsets count from the
  // file start), and glued after a prefix (offsets count from the archive).
  PutFile(Win("written.bin"), std::string(777, 'P'));
  {
    // Declared before the writer, so the writer is destroyed first and can finish the archive
    // while the handle is still open. The handle then closes at the end of the block, which the
    // opening further down needs.
    UniqueHandle file = OpenForWriting(Win("written.bin"));
    SetFilePointer(file.Get(), 0, nullptr, FILE_END);
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->CreateOnHandle(file.Get(), "pw", nullptr), S_OK);
    ASSERT_EQ(zip->AddBuffer("inside", 6, TEXT("inside.txt"), nullptr), S_OK);
  }
  ZipBuilder builder;
  builder.Add({"inside.txt", "inside", 8});
  // The stored offsets know nothing of the 555 bytes in front, so the reader has to work out that
  // shift. In the other file the 777 bytes are part of the offsets already, and the same
  // calculation must come to no shift.
  PutFile(Win("glued.bin"), std::string(555, 'G') + builder.Build());
  for (const char* name : {"written.bin", "glued.bin"}) {
    SCOPED_TRACE(name);
    UniqueHandle file(CreateFileW(Win(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    // An arbitrary position inside the prefix: the reader has to look for the archive by itself
    // and may not count on where the caller left the handle.
    SetFilePointer(file.Get(), 100, nullptr, FILE_BEGIN);
    ASSERT_EQ(unzip_->OpenHandle(file.Get(), "pw"), S_OK);
    ASSERT_TRUE(unzip_->FindFirst(TEXT("inside.txt")));
    std::string buffer;
    EXPECT_EQ(ReadCurrent(buffer, 6), S_OK);
    EXPECT_EQ(buffer, "inside");
    unzip_.Reset();  // the reader never closes the caller's handle
    EXPECT_NE(SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    // A new reader for the next name, as the old one was given up to test the handle.
    vxtest::NewUnzip(unzip_);
  }
}

// Attributes and times as the engine reads them from the headers.
TEST_F(ZipReader, ItemAttributesByHostAndTimesFromTheExtendedTimestamp) {
  struct Case {
    // The high byte names the host and decides how the attributes are read. For 0x0B and 0x07 the
    // low byte counts, so 0x000000C1 leaves just read-only. For Unix the mode in the upper half
    // counts: 0x81A4 has the owner's write bit 0x80 and 0x8124 lacks it, hence read-only.
    uint16_t versionMadeBy;
    uint32_t external;
    DWORD attributes;
  } cases[] = {
      {0x0B17, 0x81800021, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},  // NTFS: the low byte
      {0x0014, 0x00000016, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY},  // MS-DOS
      {0x0714, 0x000000C1, FILE_ATTRIBUTE_READONLY},                           // other low bits are dropped
      {0x0E14, 0x00000020, FILE_ATTRIBUTE_ARCHIVE},                            // VFAT
      {0x0314, 0x81A40000, FILE_ATTRIBUTE_ARCHIVE},                            // Unix rw-r--r--
      {0x0314, 0x81240000, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},  // Unix r--r--r--
      {0x0314, 0x41ED0010, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY},
      {0x1314, 0x00800006, FILE_ATTRIBUTE_ARCHIVE},  // another host: no hidden or system from the low byte
  };
  ZipBuilder builder;
  for (const Case& c : cases) {
    ZipBuilder::Entry entry{"attr", "x"};
    entry.versionMadeBy = c.versionMadeBy;
    entry.externalAttributes = c.external;
    builder.Add(entry);
  }
  auto timestamp = [](uint8_t flags, std::vector<uint32_t> times, uint16_t size) {
    // An extended timestamp block: the id 0x5455 and the size, both low byte first, then a flag
    // byte and the times in the order write, access, creation. The size is given separately so
    // that it can be false. A true one is 1 + 4 per time, 13 for three.
    std::string block = {'\x55', '\x54', static_cast<char>(size), '\0', static_cast<char>(flags)};
    for (uint32_t t : times) block.append(reinterpret_cast<const char*>(&t), 4);
    return block;
  };
  const uint32_t m = 1600000000, a = 1600000100, c = 1600000200;
  ZipBuilder::Entry dosOnly{"dos", "x"};
  builder.Add(dosOnly);
  ZipBuilder::Entry all{"all", "x"};
  // The first block has id 1 and four bytes of data, 8 bytes in all, and the reader must step over
  // it by its size. The explicit length is needed because the literal contains zero bytes.
  all.localExtra = std::string("\x01\x00\x04\x00zzzz", 8) + timestamp(7, {m, a, c}, 13);  // after another block
  builder.Add(all);
  ZipBuilder::Entry accessOnly{"access", "x"};
  accessOnly.localExtra = timestamp(2, {a}, 5);
  builder.Add(accessOnly);
  ZipBuilder::Entry truncated{"truncated", "x"};
  // The write time is there and is used; for the ones promised but missing the reader falls back
  // to the DOS time.
  truncated.localExtra = timestamp(7, {m}, 5);  // flags promise three times, the block holds one
  builder.Add(truncated);
  ZipBuilder::Entry overlong{"overlong", "x"};
  // A size of 200 with 5 bytes behind it reaches past the field. The block is then dropped as a
  // whole, even the write time that could have been read.
  overlong.localExtra = timestamp(7, {m}, 200);  // a block larger than the field is ignored
  builder.Add(overlong);

  PutArchive(Win("items.zip"), builder);
  // The reader class is used directly, without the interface, because its ArchiveItem carries the
  // attributes and times to be compared. Items are fetched by their index, which follows the order
  // of the Add calls; the first eight share one name.
  CZipReader reader;
  ASSERT_TRUE(reader.Open(Win("items.zip").c_str(), nullptr));
  ArchiveItem item;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(reader.GetItem(static_cast<LONG>(i), item));
    EXPECT_EQ(item.attributes, cases[i].attributes) << i;
  }
  FILETIME dos;
  // The fallback value: what an item's times must be when no timestamp block supplies them.
  ASSERT_TRUE(DosToFileTime(0x5A21, 0x6000, dos));
  auto seconds = [](const FILETIME& t) { return FileTimeToUnixSeconds(t); };
  // The timestamp items follow the attribute cases, so the index starts at 8 and moves on with
  // each fetch; the fetches below must keep the order in which the items were added.
  LONG index = static_cast<LONG>(std::size(cases));
  ASSERT_TRUE(reader.GetItem(index++, item));  // dos
  EXPECT_EQ(seconds(item.writeTime), seconds(dos));
  EXPECT_EQ(seconds(item.accessTime), seconds(dos));
  EXPECT_EQ(seconds(item.creationTime), seconds(dos));
  ASSERT_TRUE(reader.GetItem(index++, item));  // all
  EXPECT_EQ(seconds(item.writeTime), m);
  EXPECT_EQ(seconds(item.accessTime), a);
  EXPECT_EQ(seconds(item.creationTime), c);
  ASSERT_TRUE(reader.GetItem(index++, item));  // access
  EXPECT_EQ(seconds(item.writeTime), seconds(dos));
  EXPECT_EQ(seconds(item.accessTime), a);
  EXPECT_EQ(seconds(item.creationTime), seconds(dos));
  ASSERT_TRUE(reader.GetItem(index++, item));  // truncated
  EXPECT_EQ(seconds(item.writeTime), m);
  EXPECT_EQ(seconds(item.accessTime), seconds(dos));
  ASSERT_TRUE(reader.GetItem(index++, item));  // overlong
  EXPECT_EQ(seconds(item.writeTime), seconds(dos));
  EXPECT_FALSE(reader.GetItem(index, item));
  // The index -1 is a special request that succeeds and gives the number of items in item.index.
  // With 8 attribute cases and 5 timestamp items that is 13, the index that was just refused as
  // out of range.
  ASSERT_TRUE(reader.GetItem(-1, item));
  EXPECT_EQ(item.index, index);
}

TEST_F(ZipReader, TimesSurviveTheRoundTripToTheSecond) {
  PutFile(Win("src.bin"), "timed");
  // Both values are odd on purpose of the test: DOS times count in steps of two seconds, so an odd
  // second survives only through the extended timestamp.
  const uint32_t written = 1500000007, accessed = 1500000999;
  {
    UniqueHandle file = OpenForWriting(Win("src.bin"));
    FILETIME write = UnixSecondsToFileTime(written), access = UnixSecondsToFileTime(accessed);
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &access, &write));
  }
  FILETIME creation, access, write;
  {
    // The creation time was not set above, so the file is asked for the one it has, to compare
    // with the archive's.
    UniqueHandle file = OpenForWriting(Win("src.bin"));
    ASSERT_TRUE(GetFileTime(file.Get(), &creation, &access, &write));
  }
  {
    // The block releases the writer and so completes the archive before it is opened below.
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(Win("a.zip").c_str(), "pw", nullptr), S_OK);
    ASSERT_EQ(zip->AddFile(Win("src.bin").c_str(), TEXT("src.bin"), nullptr), S_OK);
  }
  CZipReader reader;
  ASSERT_TRUE(reader.Open(Win("a.zip").c_str(), "pw"));
  ArchiveItem item;
  ASSERT_TRUE(reader.GetItem(0, item));
  EXPECT_EQ(FileTimeToUnixSeconds(item.writeTime), written);
  EXPECT_EQ(FileTimeToUnixSeconds(item.accessTime), accessed);
  EXPECT_EQ(FileTimeToUnixSeconds(item.creationTime), FileTimeToUnixSeconds(creation));
  reader.Close();

  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  ASSERT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), nullptr, FALSE), S_OK);
  // The times are read through a handle that neither reads nor writes data, after the extraction
  // has closed the file.
  UniqueHandle out = OpenForWriting(Win("out.bin"));
  FILETIME outCreation, outAccess, outWrite;
  ASSERT_TRUE(GetFileTime(out.Get(), &outCreation, &outAccess, &outWrite));
  EXPECT_EQ(FileTimeToUnixSeconds(outWrite), written);
  EXPECT_EQ(FileTimeToUnixSeconds(outAccess), accessed);
  // Creation times are kept where the file system lets them be set.
}

}  // namespace
}  // namespace Orvane
