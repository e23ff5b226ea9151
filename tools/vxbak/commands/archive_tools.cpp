// vxbak zip ARCHIVE FILE... [--password P], vxbak unzip ARCHIVE [--to FOLDER]
// [--password P] [--overwrite]: the module's archive writer and reader as
// tools of their own.
#include <algorithm>

#include "commands/commands.h"
#include "common/unique_handle.h"
#include "console.h"
#include "file_copy.h"
#include "host_path.h"
#include "messages.h"
#include "os/interrupt.h"
#include "progress_bar.h"
#include "text.h"

namespace vxcli {

namespace {

// Both commands fill an options struct during parsing, turn the password options into one string
// and translate paths to module form before touching an archive. Zip adds its sources one by one
// to a temporary archive, which is renamed into place once the writer has been released. Unzip
// walks the archive twice: first to collect names and sizes, then to extract each item through a
// temporary of its own. A file or item that fails is reported and passed over, so a run can leave
// useful output and still exit with kExitFailed.
struct ZipOptions {
  std::string archive;
  std::vector<std::string> files;
  std::string password;
  std::string passwordFile;
  bool overwrite = false;
};

struct UnzipOptions {
  std::string archive;
  std::string folder;
  std::string password;
  std::string passwordFile;
  bool overwrite = false;
};

// The password from --password, or the first line of --password-file ("-":
// standard input), which keeps it out of the process list. False with a
// message when the file cannot be read.
bool ResolvePassword(const std::string& given, const std::string& file, std::string& password) {
  // With neither option given the result stays empty and the function still succeeds.
  // PasswordOrNull later turns that into a null pointer, meaning no password.
  password = given;
  if (file.empty()) return true;
  if (file == "-") {
    bool read;
    {
      // Waiting for input can last indefinitely, so a signal is handled by a scope that covers
      // just this read.
      AbandonableScope waiting(WString(), "nothing was done");
      read = ReadLine(password);
    }
    if (!read || password.empty()) {
      ReportError("standard input gave no password on its first line; nothing was done");
      return false;
    }
    return true;
  }
  WString path = ModulePath(file);
  Orvane::UniqueHandle handle(path.empty() ? INVALID_HANDLE_VALUE
                                           : CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid()) {
    DWORD error = GetLastError();
    ReportFailure(file, Operation::Path, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
    return false;
  }
  // One read of at most 1024 bytes supplies the password. Only the text before the first CR or LF
  // counts: a file holding "abc\r\nnote" gives "abc", and one that starts with a line break gives
  // an empty string, refused below.
  char buffer[1024];
  DWORD read = 0;
  BOOL ok = ReadFile(handle.Get(), buffer, sizeof buffer, &read, nullptr);
  handle.Reset();
  if (!ok) {
    ReportFailure(file, Operation::Path, E_FAIL);
    return false;
  }
  password.assign(buffer, read);
  size_t end = password.find_first_of("\r\n");
  if (end != std::string::npos) password.erase(end);
  // An empty password means no encryption at all: never by accident.
  if (password.empty()) {
    ReportError(file + ": the password file holds no password on its first line; nothing was done");
    return false;
  }
  return true;
}

// A CLI11 validator answers with an empty string to accept and with the error text to refuse.
// Without this check, --password "" would look the same as leaving the option out, and zip would
// write an unencrypted archive.
CLI::Validator NonEmptyPassword() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "--password needs a password; leave the option out for an unencrypted archive"
                            : std::string();
      },
      "");
}

void AddPasswordOptions(CLI::App* command, std::string& password, std::string& file, const char* what) {
  CLI::Option* given = command->add_option("--password", password, what)->type_name("P")->check(NonEmptyPassword());
  CLI::Option* fromFile =
      command
          ->add_option("--password-file", file, "Read the password from the first line of FILE ('-': standard input)")
          ->type_name("FILE");
  // Giving both options is a parse error. ResolvePassword relies on this: it would otherwise
  // silently prefer the file.
  given->excludes(fromFile);
}

// The size feeds only the progress bar, so an unreadable file counts as 0 here and its error is
// left to the step that opens it. The two halves are joined in 64 bits: high 1 and low 5 give
// 4294967301.
ULONGLONG SizeOf(const WString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// The pointer refers into the given string, which must stay alive and unchanged while the module
// call uses it.
const char* PasswordOrNull(const std::string& password) { return password.empty() ? nullptr : password.c_str(); }

int RunZip(Context& context, const ZipOptions& options) {
  std::string password;
  if (!ResolvePassword(options.password, options.passwordFile, password)) return kExitFailed;
  WString archive = ModulePath(options.archive);
  if (archive.empty()) {
    return ReportUsageError(options.archive + ": the path is not valid");
  }
  // One entry is kept for each argument, even when its path is invalid and therefore empty, so
  // that sources[i] and options.files[i] always speak of the same file.
  std::vector<WString> sources;
  ULONGLONG total = 0;
  for (const auto& file : options.files) {
    sources.push_back(ModulePath(file));
    total += SizeOf(sources.back());
  }
  // Each file is stored under its own name: two of one name (letter case
  // aside, as a Windows folder sees them) would leave a reader one of them.
  for (size_t i = 0; i < sources.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // An invalid path has no name to compare. It is passed over here and reported by the loop
      // that adds the files.
      if (sources[i].empty() || sources[j].empty()) continue;
      WString a = LastComponentOf(sources[i]), b = LastComponentOf(sources[j]);
      // Sizes are compared first because the three-iterator std::equal would read past the end of
      // a shorter b. Only A to Z are folded, so "Setup.exe" and "setup.EXE" clash, while other
      // letters have to match exactly.
      bool same = a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](WCHAR x, WCHAR y) {
                    auto lower = [](WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; };
                    return lower(x) == lower(y);
                  });
      if (same) {
        return ReportUsageError("two files would be stored under the name '" + ToUtf8(a) + "' (" + options.files[j] +
                                " and " + options.files[i] + "); zip them into separate archives");
      }
    }
  }
  // Refusing early saves compressing everything for nothing. The rename at the end repeats the
  // test through its flag, for a file that appears at the target in the meantime.
  if (!options.overwrite && GetFileAttributesW(archive.c_str()) != INVALID_FILE_ATTRIBUTES) {
    ReportFailure(HostPath(archive), Operation::Path, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    return kExitFailed;
  }

  // The archive is written under a temporary name beside its target and
  // renamed over it once it is finished.
  WString temporary = TemporaryNameBeside(archive);
  size_t added = 0;
  int exitCode = kExitOk;
  {
    // A signal while the archive is written removes the temporary and ends.
    AbandonableScope abandon(temporary, HostPath(archive) + " was not written");
    // The writer is declared after the scope guard and so is destroyed before it: the archive is
    // still covered against a signal while it is being finished.
    ComPtr<IQVZip> writer;
    if (FAILED(context.CreateObject(IID_IQVZip, PutVoid(writer)))) return kExitFailed;
    HRESULT result = writer->Create(temporary.c_str(), PasswordOrNull(password), nullptr);
    if (FAILED(result)) {
      ReportFailure(HostPath(archive), Operation::Create, result);
      return kExitFailed;
    }
    ProgressBar bar;
    ULONGLONG done = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
      std::string shown = sources[i].empty() ? options.files[i] : HostPath(sources[i]);
      DWORD attributes = sources[i].empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(sources[i].c_str());
      // This test has to come before the folder test. INVALID_FILE_ATTRIBUTES has all bits set,
      // the directory bit included, so a missing file would otherwise be called a folder.
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        bar.Print(Stream::Err, "vxbak: " + shown + ": " +
                                   Describe(Operation::Path, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error)) + "\n");
        exitCode = kExitFailed;
        continue;
      }
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        bar.Print(Stream::Err, "vxbak: " + shown + ": is a folder; only files can be added\n");
        exitCode = kExitFailed;
        continue;
      }
      ULONGLONG size = SizeOf(sources[i]);
      bar.SetLabel(shown);
      // The sink is given the bytes of the files before this one along with the total. With files
      // of 10 and 30 bytes, the second starts at 10 of 40.
      ZipProgressSink sink(bar, done, total);
      result = writer->AddFile(sources[i].c_str(), LastComponentOf(sources[i]).c_str(), &sink);
      // The size is added whether or not AddFile succeeded, so a failed file does not hold the bar
      // back for those that follow.
      done += size;
      bar.Update(done, total);
      if (FAILED(result)) {
        bar.Print(Stream::Err, "vxbak: " + shown + ": " + Describe(Operation::Add, result) + "\n");
        exitCode = kExitFailed;
      } else {
        ++added;
      }
    }
  }  // the writer finishes the archive when it is released

  // From here on the temporary is deleted or renamed, which needs the writer to have let go of it.
  // That is why these steps stand outside the block above.
  if (added == 0) {
    DeleteFileW(temporary.c_str());
    ReportError(HostPath(archive) + ": nothing was added, so no archive was written");
    return kExitFailed;
  }
  // A signal that arrived too late to end the run inside the scope still counts: the finished
  // temporary is dropped and the target stays untouched.
  if (Interrupted()) {
    DeleteFileW(temporary.c_str());
    return InterruptExitCode();
  }
  // Without the replace flag the move fails when the target exists, so a file created since the
  // first check is not overwritten.
  if (!MoveFileExW(temporary.c_str(), archive.c_str(), options.overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD error = GetLastError();
    // Both codes mean the same to the user. Mapping one to the other gives the message of the
    // early check. The error is fetched before DeleteFileW, which may change it.
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
    DeleteFileW(temporary.c_str());
    ReportFailure(HostPath(archive), Operation::Path, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
    return kExitFailed;
  }
  Out("wrote " + HostPath(archive) + " (" + std::to_string(added) + (added == 1 ? " file" : " files") + ")\n");
  // This can be kExitFailed although an archive was written, when some of the files could not be
  // added.
  return exitCode;
}

// Item names are relative already (the reader drops drives, roots and
// "..") ; one that still climbs out of the folder is refused all the same.
bool IsSafeItemName(const WString& name) {
  // Empty names, rooted names and names with a drive such as "C:x" are refused at once. The rest
  // is split at either slash, and a component that is exactly ".." refuses the name: "a/../b"
  // fails, while "a..b" passes.
  if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) return false;
  size_t start = 0;
  // The bound includes name.size() so that a name ending in a separator yields one last empty
  // component. After the final component start becomes size + 1, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of(TEXT("/\\"), start);
    if (end == WString::npos) end = name.size();
    if (name.compare(start, end - start, TEXT("..")) == 0) return false;
    start = end + 1;
  }
  return true;
}

struct Item {
  WString name;
  ULONGLONG size = 0;
};

// The items come back in the reader's own order, which RunUnzip depends on when it matches them to
// its second walk by index.
std::vector<Item> ListItems(const Context& context, IQVUnzip* reader) {
  std::vector<Item> items;
  for (BOOL found = reader->FindFirst(nullptr); found; found = reader->FindNext()) {
    Item item;
    ModuleString name(context.Module());
    // An item whose name cannot be read is still pushed, with an empty name, to keep the indexes
    // aligned. IsSafeItemName later refuses the empty name, so the item is skipped with a message.
    if (SUCCEEDED(reader->GetItemName(name.Put()))) item.name = name.Text();
    reader->GetItemSize(&item.size);
    items.push_back(std::move(item));
  }
  return items;
}

int RunUnzip(Context& context, const UnzipOptions& options) {
  std::string password;
  if (!ResolvePassword(options.password, options.passwordFile, password)) return kExitFailed;
  WString archive = ModulePath(options.archive);
  WString folder = ModulePath(options.folder.empty() ? std::string(".") : options.folder);
  if (archive.empty() || folder.empty()) {
    return ReportUsageError("the path is not valid");
  }
  ComPtr<IQVUnzip> reader;
  if (FAILED(context.CreateObject(IID_IQVUnzip, PutVoid(reader)))) return kExitFailed;
  HRESULT result = reader->Open(archive.c_str(), PasswordOrNull(password));
  if (FAILED(result)) {
    ReportFailure(HostPath(archive), Operation::Open, result);
    return kExitFailed;
  }
  std::vector<Item> items = ListItems(context, reader.Get());
  // The total has to be known before the first extraction, which is why the sizes are collected in
  // a walk of their own.
  ULONGLONG total = 0;
  for (const auto& item : items) total += item.size;

  ProgressBar bar;
  ULONGLONG done = 0;
  size_t extracted = 0;
  int exitCode = kExitOk;
  size_t index = 0;
  // The reader and the index advance together in the loop's step, so a continue in the body cannot
  // put them out of line. The bound on index guards against a second walk that runs longer than
  // the first.
  for (BOOL found = reader->FindFirst(nullptr); found && index < items.size(); found = reader->FindNext(), ++index) {
    if (Interrupted()) break;
    const Item& item = items[index];
    WString relative = item.name;
    // ZIP names separate folders with '/'. After the change a folder entry such as "docs/" ends in
    // a backslash, which is what the folder test below looks for.
    for (WCHAR& c : relative) {
      if (c == '/') c = '\\';
    }
    WString target = JoinModulePath(folder, relative);
    std::string shown = HostPath(target);
    // The name is tested as the archive gave it, before anything is created on disk. Up to here
    // target is only text.
    if (!IsSafeItemName(item.name)) {
      bar.Print(Stream::Err, "vxbak: " + ToUtf8(item.name) + ": the item's name leads out of the folder; skipped\n");
      exitCode = kExitFailed;
      continue;
    }
    // Folders skip both the existence test and the temporary: one that is already there is no
    // conflict, and they do not count towards the number of extracted files.
    bool isFolder = !relative.empty() && relative.back() == '\\';
    if (isFolder) {
      result = reader->ExtractToFile(target.c_str(), nullptr, TRUE);
    } else if (!options.overwrite && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
      result = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    } else {
      // Extracted beside the target under a temporary name, then renamed
      // over it: a failed extraction leaves no half-written file behind.
      bar.SetLabel(shown);
      ZipProgressSink sink(bar, done, total);
      WString temporary = TemporaryNameBeside(target);
      {
        // A signal mid-item removes the item's temporary and ends.
        AbandonableScope abandon(temporary, shown + " was not extracted");
        result = reader->ExtractToFile(temporary.c_str(), &sink, FALSE);
      }
      // The rename is tried only after a successful extraction. Its own failure is put into
      // result, so the cleanup and the report below cover both steps.
      if (SUCCEEDED(result) &&
          !MoveFileExW(temporary.c_str(), target.c_str(), options.overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
        DWORD error = GetLastError();
        result = error == ERROR_ALREADY_EXISTS ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                                               : (error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
      }
      if (FAILED(result)) DeleteFileW(temporary.c_str());
    }
    // Items that failed or were refused because the target exists are counted too, so the bar
    // keeps pace with the archive.
    done += item.size;
    bar.Update(done, total);
    if (FAILED(result)) {
      bar.Print(Stream::Err, "vxbak: " + shown + ": " + Describe(Operation::Extract, result) + "\n");
      exitCode = kExitFailed;
    } else if (!isFolder) {
      ++extracted;
    }
  }
  bar.Print(Stream::Out, "extracted " + std::to_string(extracted) + (extracted == 1 ? " file" : " files") + " to " +
                             HostPath(folder) + "\n");
  return exitCode;
}

}  // namespace

void AddArchiveCommands(CLI::App& app, Context& context) {
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned. The options are therefore shared objects and not locals.
  auto zip = std::make_shared<ZipOptions>();
  CLI::App* command = app.add_subcommand("zip", "Write files into a ZIP archive with the module's archive writer");
  command->add_option("ARCHIVE", zip->archive, "The archive to write")->required();
  command->add_option("FILE", zip->files, "Files to add, each under its own name")->required();
  AddPasswordOptions(command, zip->password, zip->passwordFile, "Encrypt every entry with this password");
  command->add_flag("--overwrite", zip->overwrite, "Replace an archive that exists at ARCHIVE");
  command->footer(
      "Each file is stored under its own name; two files of one name are refused.\n"
      "Example:\n  vxbak zip /tmp/samples.zip ./a.exe ./b.dll --password-file ./password.txt");
  OnChosen(command, context, zip, RunZip);

  auto unzip = std::make_shared<UnzipOptions>();
  command = app.add_subcommand("unzip", "Extract a ZIP archive with the module's archive reader");
  command->add_option("ARCHIVE", unzip->archive, "The archive to read")->required();
  // Left out, the folder stays empty and RunUnzip puts "." in its place.
  command->add_option("--to", unzip->folder, "Folder to extract into (default: the current folder)")
      ->type_name("FOLDER");
  AddPasswordOptions(command, unzip->password, unzip->passwordFile, "Password of encrypted entries");
  command->add_flag("--overwrite", unzip->overwrite, "Replace files that exist");
  command->footer("Example:\n  vxbak unzip /tmp/samples.zip --to /tmp/out --password infected");
  OnChosen(command, context, unzip, RunUnzip);
}

}  // namespace vxcli
