// Helpers of the archive tests: objects from the factory, a progress
// recorder, a reader of the ZIP layout that checks what the writer put on
// disk, and a builder of hand-made (also hostile) archives for the reader.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_drive.h"
#include "vxbak/vxbak.h"

namespace vxtest {

// The temporary drive of the archive tests (on Windows its Win() paths lie
// below the test's own folder too).
using ArchiveTest = TempDriveTest;

// Owns one reference to a component object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* operator->() const { return object_; }
  T* Get() const { return object_; }
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&object_);
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

inline void NewZip(Ref<IQVZip>& zip) { ASSERT_EQ(QVBakCreateObject(IID_IQVZip, zip.Out(), 1), S_OK); }
inline void NewUnzip(Ref<IQVUnzip>& unzip) { ASSERT_EQ(QVBakCreateObject(IID_IQVUnzip, unzip.Out(), 1), S_OK); }

// Records every OnProgress call as (total, done).
struct ProgressLog : IQVZipProgress {
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG total, ULONG done) override {
    calls.emplace_back(total, done);
    return S_OK;
  }
  std::vector<std::pair<ULONG, ULONG>> calls;
};

// Content that compresses like real files: runs of text, tables of numbers
// and noise, reproducible from the seed.
std::string SampleContent(size_t size, uint32_t seed = 1);

uint32_t Crc32Of(const std::string& data);

// The layout of an archive as written: the end record, every central header
// and the local header (with data descriptor) it points at.
struct ZipEntryLayout {
  uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
  uint32_t crc = 0, compressedSize = 0, size = 0, externalAttributes = 0, localOffset = 0;
  std::string name, centralExtra;
  // The local header's own values.
  uint16_t localFlags = 0, localMethod = 0;
  uint32_t localCrc = 0, localCompressedSize = 0, localSize = 0;
  std::string localName, localExtra;
  size_t dataOffset = 0;  // first byte after the local header
  bool hasDescriptor = false;
  uint32_t descriptorCrc = 0, descriptorCompressedSize = 0, descriptorSize = 0;
};

struct ZipLayout {
  bool valid = false;
  std::string error;
  uint16_t entryCount = 0;
  uint32_t directorySize = 0, directoryOffset = 0;
  std::string comment;
  std::vector<ZipEntryLayout> entries;
};

// Parses `bytes` (a whole file; the archive may begin after other bytes).
ZipLayout ParseZip(const std::string& bytes);

// Builds archives by hand, including forms our writer never makes.
class ZipBuilder {
 public:
  struct Entry {
    Entry(std::string entryName, std::string entryData, uint16_t entryMethod = 0)
        : name(std::move(entryName)), data(std::move(entryData)), method(entryMethod) {}
    std::string name;
    std::string data;     // uncompressed
    uint16_t method = 0;  // 0 stored, 8 deflated, others written as stored bytes
    uint16_t versionMadeBy = 0x0B17;
    uint32_t externalAttributes = 0x20;
    uint16_t flags = 0;
    uint16_t dosTime = 0x6000, dosDate = 0x5A21;  // 2025-01-01 12:00:00
    std::string localExtra, centralExtra;
    // Overrides of the values in both headers, for damaged archives.
    bool overrideCrc = false, overrideSize = false;
    uint32_t crc = 0, size = 0;
    // A central header only, pointing at this offset (another entry's local
    // header, say): nothing of the entry is written ahead of the directory.
    int64_t centralOnlyAt = -1;
  };
  void Add(const Entry& entry) { entries_.push_back(entry); }
  std::string Build(const std::string& comment = std::string()) const;

 private:
  std::vector<Entry> entries_;
};

// A password other than the one the encrypted archive `bytes` was written
// under whose decrypted check byte differs for every entry, so that a test of
// wrong passwords does not rest on the random header bytes.
std::string WrongPasswordFor(const std::string& bytes);

// Raw deflate of `data`, as ZIP entries hold it.
std::string RawDeflate(const std::string& data, int level = 6);

}  // namespace vxtest
