/*
 * Builds zip archives in memory and reads them back for the tests. ZipBuilder::Build writes the
 * local records, then the central directory, then the end record; ParseZip goes the other way,
 * from the end record through the directory to each local header. It keeps the fields of both
 * headers side by side without comparing them, so a test can check either. SampleContent supplies
 * repeatable data, and WrongPasswordFor works from a parsed layout.
 */
#include "archive/archive_test_support.h"

#include <cstring>

#include "archive/pkware_crypt.h"

namespace vxtest {

namespace {

// Little-endian, and unchecked: the caller makes sure that at + 1 is inside b. The uint8_t casts
// keep a byte of 0x80 or more from sign-extending over the other one.
uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// Whatever was read before the failure stays in the returned layout.
ZipLayout Failed(ZipLayout& layout, const char* why) {
  layout.error = why;
  return layout;
}

}  // namespace

// The same seed gives the same bytes, and a shorter request is a prefix of a longer one. Blocks of
// words, small numbers and noise alternate at random, so the data mix parts that compress well
// with parts that hardly do.
std::string SampleContent(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "entry ",     "header ", "quarantine ",   "backup ", "restore ",
                                       "threat ",  "signature ", "0x7FFE ", "kernel32.dll ", "\r\n"};
  std::string out;
  out.reserve(size);
  // The + 1 gives seed 0 the state 1; from a state of 0 the shifts and xors below would produce
  // nothing but 0.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  while (out.size() < size) {
    uint32_t kind = next() % 3;
    if (kind == 0) {
      for (int i = 0; i < 40; ++i) out += kWords[next() % 11];
    } else if (kind == 1) {
      for (int i = 0; i < 64; ++i) {
        uint32_t v = next() % 4096;
        out.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      for (int i = 0; i < 96; ++i) out.push_back(static_cast<char>(next()));
    }
  }
  // The last block usually overshoots: one block of numbers alone is 64 * 4 = 256 bytes.
  out.resize(size);
  return out;
}

uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

ZipLayout ParseZip(const std::string& bytes) {
  ZipLayout layout;
  if (bytes.size() < 22) return Failed(layout, "too short");
  size_t end = std::string::npos;
  // Searched from the back, because a comment of unknown length may follow the 22-byte end record.
  // The test comes before the decrement, so the unsigned index reaches 0 without wrapping in the
  // body: with 22 bytes, at starts as 1 and the body sees only 0.
  for (size_t at = bytes.size() - 22 + 1; at-- > 0;) {
    if (U32(bytes, at) == 0x06054B50) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) return Failed(layout, "no end record");
  layout.entryCount = U16(bytes, end + 10);
  layout.directorySize = U32(bytes, end + 12);
  layout.directoryOffset = U32(bytes, end + 16);
  layout.comment = bytes.substr(end + 22, U16(bytes, end + 20));
  size_t at = layout.directoryOffset;
  for (int i = 0; i < layout.entryCount; ++i) {
    if (at + 46 > bytes.size() || U32(bytes, at) != 0x02014B50) return Failed(layout, "bad central header");
    ZipEntryLayout e;
    e.versionMadeBy = U16(bytes, at + 4);
    e.versionNeeded = U16(bytes, at + 6);
    e.flags = U16(bytes, at + 8);
    e.method = U16(bytes, at + 10);
    e.dosTime = U16(bytes, at + 12);
    e.dosDate = U16(bytes, at + 14);
    e.crc = U32(bytes, at + 16);
    e.compressedSize = U32(bytes, at + 20);
    e.size = U32(bytes, at + 24);
    uint16_t nameLength = U16(bytes, at + 28), extraLength = U16(bytes, at + 30), commentLength = U16(bytes, at + 32);
    e.externalAttributes = U32(bytes, at + 38);
    e.localOffset = U32(bytes, at + 42);
    e.name = bytes.substr(at + 46, nameLength);
    e.centralExtra = bytes.substr(at + 46 + nameLength, extraLength);
    // The three variable parts follow the 46 fixed bytes, so the next header is found only by
    // adding their lengths.
    at += 46 + nameLength + extraLength + commentLength;

    size_t local = e.localOffset;
    if (local + 30 > bytes.size() || U32(bytes, local) != 0x04034B50) return Failed(layout, "bad local header");
    e.localFlags = U16(bytes, local + 6);
    e.localMethod = U16(bytes, local + 8);
    e.localCrc = U32(bytes, local + 14);
    e.localCompressedSize = U32(bytes, local + 18);
    e.localSize = U32(bytes, local + 22);
    uint16_t localNameLength = U16(bytes, local + 26), localExtraLength = U16(bytes, local + 28);
    e.localName = bytes.substr(local + 30, localNameLength);
    e.localExtra = bytes.substr(local + 30 + localNameLength, localExtraLength);
    // Uses the local header's own lengths, as its extra field may differ from the central one. A
    // header at 0 with a five-letter name and no extra puts the data at 35.
    e.dataOffset = local + 30 + localNameLength + localExtraLength;
    size_t after = e.dataOffset + e.compressedSize;
    // A descriptor is recognised by its signature alone, not by the entry's flags; one written
    // without the signature goes unnoticed.
    if (after + 16 <= bytes.size() && U32(bytes, after) == 0x08074B50) {
      e.hasDescriptor = true;
      e.descriptorCrc = U32(bytes, after + 4);
      e.descriptorCompressedSize = U32(bytes, after + 8);
      e.descriptorSize = U32(bytes, after + 12);
    }
    layout.entries.push_back(e);
  }
  layout.valid = true;
  return layout;
}

std::string RawDeflate(const std::string& data, int level) {
  z_stream stream = {};
  // Negative window bits give a raw stream with no zlib header or trailer, which is what zip
  // method 8 holds.
  deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single deflate call below finish the stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string ZipBuilder::Build(const std::string& comment) const {
  std::string out, directory;
  for (const Entry& e : entries_) {
    std::string body = e.method == 8 ? RawDeflate(e.data) : e.data;
    // Checksum and size describe the uncompressed data. An override goes into both headers, while
    // the compressed size always matches the body.
    uint32_t crc = e.overrideCrc ? e.crc : Crc32Of(e.data);
    uint32_t size = e.overrideSize ? e.size : static_cast<uint32_t>(e.data.size());
    // An offset of 0 or more in centralOnlyAt adds a directory entry alone, pointing at bytes
    // already written or still to come; 0 is a valid offset, so a negative value means a normal
    // entry. That one starts at the current end of out, taken before its header is appended.
    uint32_t offset = static_cast<uint32_t>(e.centralOnlyAt >= 0 ? e.centralOnlyAt : out.size());
    if (e.centralOnlyAt < 0) {
      Put32(out, 0x04034B50);
      Put16(out, 20);
      Put16(out, e.flags);
      Put16(out, e.method);
      Put16(out, e.dosTime);
      Put16(out, e.dosDate);
      Put32(out, crc);
      Put32(out, static_cast<uint32_t>(body.size()));
      Put32(out, size);
      Put16(out, static_cast<uint16_t>(e.name.size()));
      Put16(out, static_cast<uint16_t>(e.localExtra.size()));
      out += e.name + e.localExtra + body;
    }

    Put32(directory, 0x02014B50);
    Put16(directory, e.versionMadeBy);
    Put16(directory, 20);
    Put16(directory, e.flags);
    Put16(directory, e.method);
    Put16(directory, e.dosTime);
    Put16(directory, e.dosDate);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(body.size()));
    Put32(directory, size);
    Put16(directory, static_cast<uint16_t>(e.name.size()));
    Put16(directory, static_cast<uint16_t>(e.centralExtra.size()));
    // Comment length, disk number and internal attributes.
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, e.externalAttributes);
    Put32(directory, offset);
    directory += e.name + e.centralExtra;
  }
  // Taken before the directory is appended, since its start is the end of the local records.
  uint32_t directoryOffset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  // Entries on this disk and in total; entries that exist only in the directory count too.
  Put16(out, static_cast<uint16_t>(entries_.size()));
  Put16(out, static_cast<uint16_t>(entries_.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directoryOffset);
  Put16(out, static_cast<uint16_t>(comment.size()));
  out += comment;
  return out;
}

// The encryption header's last byte is only a one-byte check, which a wrong password passes about
// once in 256 tries. Candidates "wrong0", "wrong1" and so on are therefore tried until one fails
// the check for every entry.
std::string WrongPasswordFor(const std::string& bytes) {
  ZipLayout layout = ParseZip(bytes);
  for (int candidate = 0;; ++candidate) {
    std::string password = "wrong" + std::to_string(candidate);
    bool differs = true;
    for (const auto& e : layout.entries) {
      std::string header = bytes.substr(e.dataOffset, 12);
      Orvane::CPkwareCipher cipher;
      cipher.Init(password.data(), password.size());
      cipher.Decrypt(reinterpret_cast<uint8_t*>(header.data()), 12);
      // The check byte is the high byte of the DOS time: 0x6A20 expects 0x6A. One match is enough
      // to reject the candidate.
      differs = differs && static_cast<uint8_t>(header[11]) != (e.dosTime >> 8);
    }
    if (differs) return password;
  }
}

}  // namespace vxtest
