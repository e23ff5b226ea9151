// vxbak cat ID: the backed-up content on standard output, for pipelines
// into analysis tools. It is read from the archive into memory piece by
// piece; a terminal is refused, since the content is likely malicious
// binary data that would garble it.
#include "arguments.h"
#include "backup_content.h"
#include "backups.h"
#include "commands/commands.h"
#include "console.h"
#include "messages.h"
#include "progress_bar.h"

namespace vxcli {

namespace {

// The index row supplies the digests that name the archive, and the content then flows from the
// reader through a callback to standard output. Messages and the progress bar stay off that
// stream, so a pipe receives nothing but the content. The checksum is settled only after the last
// piece, so the exit code tells whether the bytes already written can be used.
struct CatOptions {
  LONGLONG id = 0;
};

// Writes all bytes to standard output; false with the system's error.
bool WriteOut(const unsigned char* data, size_t length, DWORD& error) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (length > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so a piece is capped at 1 GiB: a 3 GiB buffer would go out
    // in at least three calls.
    DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    // A write that succeeds with zero bytes counts as a failure, since the loop would otherwise
    // never end.
    if (!WriteFile(out, data, piece, &written, nullptr) || written == 0) {
      error = GetLastError();
      return false;
    }
    // A pipe may take less than was offered, so the loop moves on by what was really written.
    data += written;
    length -= written;
  }
  return true;
}

int RunCat(Context& context, const CatOptions& options) {
  std::string subject = "backup " + std::to_string(options.id);
  if (IsTerminal(Stream::Out)) {
    return ReportUsageError(
        "standard output is a terminal, where the content would not be readable; redirect it "
        "to a file (vxbak cat " +
        std::to_string(options.id) + " > sample.bin) or a pipe");
  }
  Store store;
  if (!store.Open(context)) return kExitFailed;
  BackupSummary row = {};
  WString path;
  // The row alone is enough here, as it holds the MD5 and CRC-32 that Open needs.
  HRESULT result = LookUpSummary(store, options.id, row, path);
  if (FAILED(result)) {
    ReportFailure(subject, Operation::Lookup, result);
    return kExitFailed;
  }
  BackupContent content;
  if (!content.Open(context, row.md5, row.crc32)) {
    ReportError(subject + ": " + content.Error());
    return kExitFailed;
  }
  ProgressBar bar;
  bar.SetLabel(subject);
  DWORD error = 0;
  bool writeFailed = false;
  bool read = content.Read(
      [&](const unsigned char* data, size_t length) {
        if (WriteOut(data, length, error)) return true;
        writeFailed = true;
        return false;
      },
      &bar);
  // Read returns false both when the sink stops it and when the content fails. The sink's case
  // must be tested first, because Error() is not set then.
  if (writeFailed) {
    bar.Print(Stream::Err, "vxbak: " + subject + ": standard output cannot be written: " +
                               Describe(Operation::Path, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error)) + "\n");
    return kExitFailed;
  }
  if (!read) {
    bar.Print(Stream::Err, "vxbak: " + subject + ": " + content.Error() + "; the output is incomplete or wrong\n");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

void AddCatCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* command = app.add_subcommand("cat", "Write a backup's content to standard output");
  command->add_option("ID", options->id, "The backup's id (see 'vxbak list')")->required()->check(BackupIdCheck());
  command->footer(
      "The content is read from the archive in memory and written as it is; standard output must be a file\n"
      "or a pipe, never a terminal. Exits 1 when the archive cannot be read or its content does not match\n"
      "its CRC-32 (the output is then incomplete or wrong).\n"
      "Example:\n  vxbak cat 12 | sha256sum");
  OnChosen(command, context, options, RunCat);
}

}  // namespace vxcli
