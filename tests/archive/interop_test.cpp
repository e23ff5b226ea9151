// Interoperability with standard ZIP tools: archives we write extract with
// unzip, 7-Zip and Python's zipfile under the same password, byte for byte;
// archives those tools write open and extract with our reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "archive/archive_test_support.h"
#include "archive/piece_deflater.h"

namespace Orvane {
namespace {

using vxtest::Ref;

// Braces and hyphens are harmless inside the single quotes Quoted adds, and the text holds no
// quote of its own to end them early.
constexpr char kPassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";

// Relies on the shell's own `command -v`, which exits with 0 only when the name resolves, so the
// tool itself is not run.
bool ToolPresent(const std::string& tool) {
  return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Returns the raw status of std::system, which callers compare with 0 only. In a `cd … && tool …`
// command the redirection applies to the last part.
int RunCommand(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// Single quotes for the shell; the texts quoted here hold none.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Bytes that no compressor can shorten.
std::string RandomBytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    // A linear congruential step modulo 2^64. The byte is taken from the top because the low bits
    // of such a generator repeat with short periods. Equal seeds give equal bytes, so a failure
    // can be repeated.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(seed >> 56);
  }
  return out;
}

class Interop : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "the standard tools are exercised on the Linux leg";
#endif
    vxtest::ArchiveTest::SetUp();
    // Names with folders, a stored suffix, and deflated entries of the sizes
    // where the pieces that deflate cuts are joined: empty, one byte, on and
    // beside one piece, several pieces; and incompressible data, which
    // deflate keeps in stored blocks.
    constexpr size_t kPiece = CPieceDeflater::kPieceSize;
    // Keys use forward slashes, as in the archives. The "\r\n" in deep.txt would expose a tool
    // that converts line ends, and inner.zip is sample content, not a real archive.
    files_ = {
        {"empty.txt", ""},
        {"one.txt", "1"},
        {"piece-less-one.bin", vxtest::SampleContent(kPiece - 1, 13)},
        {"piece.bin", vxtest::SampleContent(kPiece, 14)},
        {"piece-and-one.bin", vxtest::SampleContent(kPiece + 1, 15)},
        {"pieces.bin", vxtest::SampleContent(3 * kPiece + 4321, 11)},
        {"random-piece-and-one.bin", RandomBytes(kPiece + 1, 16)},
        {"random-pieces.bin", RandomBytes(2 * kPiece + 99, 17)},
        {"inner.zip", vxtest::SampleContent(20000, 12)},
        {"dir/nested/deep.txt", "nested file\r\n"},
        {"pack.info.ovzip", "{\"file\":\"x.exe\"}"},
    };
  }
  // Takes a host path below Host("c/") and cuts that prefix off again for Win: Host("c/out/7zz")
  // with one.txt is read as "out/7zz/one.txt". A failed ASSERT leaves only this helper, not the
  // calling test.
  void CheckExtracted(const std::string& folder) {
    for (const auto& [name, content] : files_) {
      std::string path = folder + "/" + name;
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      EXPECT_EQ(GetFile(Win(path.substr(Host("c/").size()).c_str())), content) << path;
    }
  }
  // The script must contain no single quote, and `args` goes to the shell as it stands, so callers
  // quote each argument. The first one is sys.argv[1].
  std::string Python(const std::string& script, const std::string& args) {
    return "python3 -c " + Quoted(script) + " " + args;
  }

  std::map<std::string, std::string> files_;
};

TEST_F(Interop, OurArchivesExtractWithStandardTools) {
  const std::pair<const char*, const char*> cases[] = {{"1", kPassword}, {"1", ""}, {"8", kPassword}, {"8", ""}};
  for (const auto& [threads, password] : cases) {
    SCOPED_TRACE(std::string(*password ? "encrypted" : "plain") + ", deflate threads " + threads);
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    {
      // The inner scope drops the test's reference to the writer before any tool opens the
      // archive.
      Ref<IQVZip> zip;
      vxtest::NewZip(zip);
      ASSERT_EQ(zip->Create(Win("ours.zip").c_str(), password, "interop"), S_OK);
      for (const auto& [name, content] : files_) {
        WString entry = W(name.c_str());
        if (name == "pack.info.ovzip") {
          ASSERT_EQ(zip->AddBuffer(content.data(), static_cast<ULONG>(content.size()), entry.c_str(), nullptr), S_OK);
          continue;
        }
        // Each round overwrites src.tmp, so AddFile must be finished with it on return. The
        // entry's name comes from the second argument, not from this path.
        PutFile(Win("src.tmp"), content);
        for (WCHAR& c : entry) c = c == '/' ? '\\' : c;  // the writer turns them into slashes
        ASSERT_EQ(zip->AddFile(Win("src.tmp").c_str(), entry.c_str(), nullptr), S_OK);
      }
    }
    std::string archive = Quoted(Host("c/ours.zip"));
    std::string pw = Quoted(password);
    // Without this, files left by the previous case could satisfy CheckExtracted although the tool
    // wrote nothing.
    std::filesystem::remove_all(Host("c/out"));

    for (const char* tool : {"unzip", "7zz", "python"}) std::filesystem::create_directories(Host("c/out/") + tool);
    if (ToolPresent("unzip")) {
      // unzip exits with 1 for mere warnings, so requiring 0 rejects those too.
      ASSERT_EQ(RunCommand("unzip -qq -o -P " + pw + " " + archive + " -d " + Quoted(Host("c/out/unzip"))), 0);
      CheckExtracted(Host("c/out/unzip"));
    } else {
      ADD_FAILURE() << "unzip is missing (scripts/install-deps.sh installs it)";
    }
    if (ToolPresent("7zz")) {
      ASSERT_EQ(RunCommand("7zz x -y -p" + pw + " -o" + Quoted(Host("c/out/7zz")) + " " + archive), 0);
      CheckExtracted(Host("c/out/7zz"));
    } else {
      ADD_FAILURE() << "7zz is missing (scripts/install-deps.sh installs it)";
    }
    if (ToolPresent("python3")) {
      // testzip reads every entry and checks its CRC-32, returning None when none is bad. For a
      // plain archive the password is passed as '', which still fills its place, so the folder
      // stays sys.argv[3].
      std::string script =
          "import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1])\n"
          "z.setpassword(sys.argv[2].encode())\n"
          "assert z.testzip() is None\n"
          "z.extractall(sys.argv[3])\n";
      ASSERT_EQ(RunCommand(Python(script, archive + " " + pw + " " + Quoted(Host("c/out/python")))), 0);
      CheckExtracted(Host("c/out/python"));
    } else {
      ADD_FAILURE() << "python3 is missing (scripts/install-deps.sh installs it)";
    }
  }
}

TEST_F(Interop, ArchivesOfStandardToolsOpenWithOurReader) {
  for (const auto& [name, content] : files_) {
    std::string path = "src\\" + name;
    for (char& c : path) c = c == '/' ? '\\' : c;
    PutFile(Win(path.c_str()), content);
  }
  std::string src = Quoted(Host("c/src"));
  struct Maker {
    const char* tool;
    const char* archive;
    std::string command;
  };
  // zipfile cannot encrypt, so these archives are plain. Methods 8 and 0 are its deflated and
  // stored constants, and relpath drops the source folder so names match files_.
  std::string python =
      "import os, sys, zipfile\n"
      "src, out, method = sys.argv[1], sys.argv[2], int(sys.argv[3])\n"
      "with zipfile.ZipFile(out, \"w\", method) as z:\n"
      "    z.writestr(\"dir/\", b\"\")\n"
      "    for root, dirs, files in os.walk(src):\n"
      "        for f in files:\n"
      "            p = os.path.join(root, f)\n"
      "            z.write(p, os.path.relpath(p, src))\n";
  // Changing into the source folder keeps its path out of the entry names. The archives are
  // written beside that folder, so none takes in itself.
  std::vector<Maker> makers = {
      {"zip", "zip-deflated.zip",
       "cd " + src + " && zip -q -r -P " + Quoted(kPassword) + " " + Quoted(Host("c/zip-deflated.zip")) + " ."},
      {"zip", "zip-stored.zip",
       "cd " + src + " && zip -q -0 -r -P " + Quoted(kPassword) + " " + Quoted(Host("c/zip-stored.zip")) + " ."},
      {"python3", "python-deflated.zip", Python(python, src + " " + Quoted(Host("c/python-deflated.zip")) + " 8")},
      {"python3", "python-stored.zip", Python(python, src + " " + Quoted(Host("c/python-stored.zip")) + " 0")},
      {"7zz", "7zz-zipcrypto.zip",
       "cd " + src + " && 7zz a -tzip -mem=ZipCrypto -p" + Quoted(kPassword) + " " +
           Quoted(Host("c/7zz-zipcrypto.zip")) + " ."},
  };
  for (const Maker& maker : makers) {
    SCOPED_TRACE(maker.archive);
    // A missing tool fails the test instead of skipping it, while the remaining makers still run.
    if (!ToolPresent(maker.tool)) {
      ADD_FAILURE() << maker.tool << " is missing (scripts/install-deps.sh installs it)";
      continue;
    }
    ASSERT_EQ(RunCommand(maker.command), 0) << maker.command;
    Ref<IQVUnzip> unzip;
    vxtest::NewUnzip(unzip);
    // The plain Python archives are opened with the password as well and must still succeed.
    ASSERT_EQ(unzip->Open(Win(maker.archive).c_str(), kPassword), S_OK);
    for (const auto& [name, content] : files_) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(unzip->FindFirst(W(name.c_str()).c_str()));
      ULONGLONG size = 0;
      ASSERT_EQ(unzip->GetItemSize(&size), S_OK);
      EXPECT_EQ(size, content.size());
      // The spare byte gives empty.txt a buffer of one byte and shows that a buffer larger than
      // the item is accepted.
      std::string buffer(content.size() + 1, '\0');
      EXPECT_EQ(unzip->ExtractToBuffer(buffer.data(), static_cast<ULONG>(buffer.size()), nullptr), S_OK);
      EXPECT_EQ(buffer.substr(0, content.size()), content);
      // One target serves every entry, so leftovers would show: in map order the 20000 bytes of
      // inner.zip come just before the single byte of one.txt.
      ASSERT_EQ(unzip->ExtractToFile(Win("extracted.bin").c_str(), nullptr, TRUE), S_OK);
      EXPECT_EQ(GetFile(Win("extracted.bin")), content);
    }
    // A walk sees every item, folder entries included.
    size_t items = 0;
    // The bound is a minimum because folder entries add to the count: the Python archives hold the
    // 11 files plus "dir/", 12 items.
    for (BOOL more = unzip->FindFirst(nullptr); more; more = unzip->FindNext()) ++items;
    EXPECT_GE(items, files_.size());
  }
}

}  // namespace
}  // namespace Orvane
