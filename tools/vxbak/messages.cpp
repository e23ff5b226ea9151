#include "messages.h"

#include <cstdio>

#include "common/hresult.h"
#include "console.h"
#include "json_writer.h"
#include "vxbak/vxbak.h"

namespace vxcli {

namespace {

// Win32 errors (as HRESULTs 0x8007xxxx) that paths and files meet.
const char* Win32Sentence(DWORD error) {
  switch (error) {
    case 2:  // ERROR_FILE_NOT_FOUND
      return "no such file; check the path";
    case 3:  // ERROR_PATH_NOT_FOUND
      return "no such folder; check the path";
    case 5:  // ERROR_ACCESS_DENIED
      return "access denied; check the permissions of the file, of its folder and of the quarantine folder";
    case 15:  // ERROR_INVALID_DRIVE
      return "no such drive";
    case 32:  // ERROR_SHARING_VIOLATION
    case 33:  // ERROR_LOCK_VIOLATION
      return "the file is in use by another program; close it and try again";
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      return "the target exists; use --overwrite to replace it";
    case 112:  // ERROR_DISK_FULL
    case 39:   // ERROR_HANDLE_DISK_FULL
      return "the disk is full; free some space and try again";
    case 123:  // ERROR_INVALID_NAME
    case 161:  // ERROR_BAD_PATHNAME
      return "the path is not valid";
    case 126:  // ERROR_MOD_NOT_FOUND
      return "vxbak.dll (or vxdb.dll) was not found beside the program; reinstall vxbak";
    case 127:  // ERROR_PROC_NOT_FOUND
      return "the module beside the program is not a vxbak.dll this program can use; reinstall vxbak";
    case 193:  // ERROR_BAD_EXE_FORMAT
      return "the module beside the program cannot be loaded (wrong format); reinstall vxbak";
    case 206:  // ERROR_FILENAME_EXCED_RANGE
      return "the path is too long";
    case 267:  // ERROR_DIRECTORY
      return "the path names a file where a folder is needed";
    case 4:  // ERROR_TOO_MANY_OPEN_FILES
      return "the system has too many files open; close some programs and try again";
    case 8:   // ERROR_NOT_ENOUGH_MEMORY
    case 14:  // ERROR_OUTOFMEMORY
      return "not enough memory";
    case 17:  // ERROR_NOT_SAME_DEVICE
      return "the file cannot be moved to another volume in one step";
    case 19:  // ERROR_WRITE_PROTECT
      return "the volume is read-only (mounted read-only or write-protected); write to another volume, or "
             "make this one writable";
    case 21:  // ERROR_NOT_READY
      return "the device is not ready (removed, or not mounted)";
    case 23:    // ERROR_CRC
    case 1392:  // ERROR_FILE_CORRUPT
      return "the disk returned damaged data; check the disk";
    case 29:    // ERROR_WRITE_FAULT
    case 30:    // ERROR_READ_FAULT
    case 1117:  // ERROR_IO_DEVICE
      return "the disk reported an input/output error, so the data may not be stored safely; check the disk "
             "(the system log tells more) and try again, or use another volume";
    case 50:  // ERROR_NOT_SUPPORTED
      return "the file system does not support the operation";
    case 87:  // ERROR_INVALID_PARAMETER
      return "the system refused a value of the call (a fault in vxbak, or a file system it cannot use)";
    case 145:  // ERROR_DIR_NOT_EMPTY
      return "the folder is not empty";
    case 170:  // ERROR_BUSY
      return "the file or device is busy; try again when nothing uses it";
    case 223:  // ERROR_FILE_TOO_LARGE
      return "the file is too large for the volume";
    case 232:  // ERROR_NO_DATA
      return "the pipe was closed by the program reading it";
    case 1920:  // ERROR_CANT_ACCESS_FILE
    case 1921:  // ERROR_CANT_RESOLVE_FILENAME
      return "the path leads through a link that cannot be followed (a loop, or a link that is refused)";
    default:
      return nullptr;
  }
}

// E_FAIL carries no detail; what it means depends on who said it.
const char* FailSentence(Operation operation) {
  switch (operation) {
    case Operation::Backup:
      return "the backup could not be written: a system call failed (the disk may be full or failing, or a "
             "folder may stand where its archive belongs); 'vxbak check' tells more";
    case Operation::Remove:
    case Operation::Lookup:
      return "there is no backup with this id; 'vxbak list' shows the ids";
    case Operation::Create:
      return "the archive file cannot be created; check that its folder exists and is writable";
    case Operation::Add:
      return "the file cannot be added to the archive; check that it exists and can be read";
    case Operation::Open:
      return "the file cannot be opened as an archive (missing, damaged or not a ZIP archive)";
    case Operation::Extract:
      return "the item cannot be extracted: wrong password, damaged archive, or the target cannot be written";
    default:
      return "the operation failed";
  }
}

// The index database's own codes: why the quarantine's index cannot be used.
const char* IndexSentence(uint32_t code) {
  switch (code) {
    case 0xA00D0001u:
      return "the quarantine's index (bakdb.db) is not a database; move it aside and run 'vxbak check --repair', "
             "which rebuilds it from the archives";
    case 0xA00D0002u:
      return "the quarantine's index (bakdb.db) is damaged; move it aside and run 'vxbak check --repair', which "
             "rebuilds it from the archives";
    case 0xA00D0003u:
      return "the quarantine's index was written under another connection tag; run with the VXBAK_CONNECTION_TAG "
             "that wrote it";
    case 0xA00D0004u:
      return "the quarantine's index is locked by another program that is still using it; try again when it has "
             "finished";
    case 0xA00D0005u:
      return "the quarantine's index (bakdb.db) cannot be opened or created; check that it is a file this user "
             "may write, in a folder this user may write";
    case 0xA00D0006u:
      return "the disk failed to read or write the quarantine's index; check the disk and its free space";
    case 0xA00D0007u:
    case 0xA00D0008u:
    case 0xA00D0009u:
      return "the quarantine's index refused the change (a fault in vxbak); 'vxbak check' tells whether the "
             "quarantine is sound";
    default:
      return nullptr;
  }
}

std::string Sentence(Operation operation, HRESULT result) {
  if (const char* text = IndexSentence(static_cast<uint32_t>(result))) return text;
  switch (static_cast<uint32_t>(result)) {
    case 0xA0010060u:
      return "the file is larger than 100 MiB (104,857,600 bytes), the most that can be backed up";
    case 0xA00121B4u:
      return "the quarantine volume is smaller than 1 GiB or has less than 1 % free; free some space, or use "
             "--data-dir on a larger volume";
    case 0xA00121B5u:
      return "the path is not a file on a disk (a folder, pipe, socket or device) and cannot be backed up; "
             "nothing was kept";
    case 0xA00121B6u:
      return "the digests given (--md5, --crc32) are not those of the file's content; nothing was kept. Leave "
             "them out to have them computed";
    case 0xA00121D1u:
      return "a folder that is not empty stands at the target path; move it away, or restore elsewhere with "
             "--to or --as";
    case 0xA00121D2u:
      return "the target exists; use --overwrite to replace it, or --to or --as to restore elsewhere";
    case 0xA00121D3u:
      return "there is no backup with this id, or its archive is missing from the quarantine; 'vxbak check' "
             "tells which";
    case 0xA00121D4u:
      return "the backup's archive cannot be read: it is damaged (truncated, say), or was written under another "
             "archive password (VXBAK_ARCHIVE_PASSWORD); 'vxbak check' tells which archives are damaged";
    case 0xA00121D6u:
      return "the restored file cannot be moved into place; the target may be in use, its folder read-only, "
             "or reached through a link that another user owns";
    case 0xA00121D7u:
      return "no temporary name could be made beside the target; the file was not restored";
    case 0x8000000Cu:  // E_CHANGED_STATE
      return "the file changed while it was being read, so nothing was kept; try again once nothing writes to it";
    case 0x80004001u:  // E_NOTIMPL
      return "this vxbak.dll does not provide the operation yet; install a newer vxbak";
    case 0x8007000Eu:  // E_OUTOFMEMORY
      return "not enough memory";
    case 0x80070057u:  // E_INVALIDARG
      return "a value was refused (an empty path or name, or a missing argument)";
    case 0x80004003u:  // E_POINTER
    case 0x80070006u:  // E_HANDLE
    case 0x8000FFFFu:  // E_UNEXPECTED
      return "the module was called the wrong way; this is a fault in vxbak, please report it";
    case 0x80004002u:  // E_NOINTERFACE
      return "the module does not offer the interface this program needs; reinstall vxbak";
    case 0x80004005u:  // E_FAIL
      return FailSentence(operation);
    default:
      break;
  }
  if (operation == Operation::Lookup && result == HRESULT_FROM_WIN32(2))
    return "the backup's archive is missing from the quarantine; 'vxbak check --repair' drops such backups";
  if (operation == Operation::Export && result == HRESULT_FROM_WIN32(2))
    return "there is no backup with this id, or its archive is missing from the quarantine";
  if ((static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80070000u) {
    DWORD error = static_cast<DWORD>(result) & 0xFFFFu;
    // A lookup or a listing that fails with a system error could not use
    // the index at all.
    if (operation == Operation::Lookup) {
      if (error == ERROR_DIRECTORY || error == ERROR_CANT_RESOLVE_FILENAME)
        return "the quarantine's index cannot be used: something other than a file (a folder, or a link) stands "
               "at bakdb.db; move it away, and 'vxbak check --repair' rebuilds the index from the archives";
      if (const char* text = Win32Sentence(error)) return std::string("the quarantine's index cannot be used: ") + text;
    }
    if (const char* text = Win32Sentence(error)) return text;
    return "the system refused the operation (system error " + std::to_string(result & 0xFFFF) +
           "); check the path, its permissions and the volume";
  }
  return "the operation failed";
}

}  // namespace

std::string HexCode(HRESULT result) { return Orvane::HResultHex(result); }

std::string Explain(Operation operation, HRESULT result) { return Sentence(operation, result); }

std::string Describe(Operation operation, HRESULT result) {
  return Sentence(operation, result) + " (" + HexCode(result) + ")";
}

namespace {

std::string g_commandName;
bool g_jsonErrors = false;
// The first error of the run, for the JSON error document.
bool g_haveError = false;
std::string g_errorMessage;
std::string g_errorCode;

ErrorCapture* g_capture = nullptr;

// True when a capture took the message, which is then not written.
bool Captured(const std::string& message, const std::string& code) {
  if (g_capture == nullptr) return false;
  g_capture->Note(message, code);
  return true;
}

void Remember(const std::string& message, const std::string& code) {
  if (g_haveError) return;
  g_haveError = true;
  g_errorMessage = message;
  g_errorCode = code;
}

}  // namespace

void ReportFailure(const std::string& subject, Operation operation, HRESULT result) {
  std::string message = subject + ": " + Describe(operation, result);
  if (Captured(message, HexCode(result))) return;
  Remember(message, HexCode(result));
  Err("vxbak: " + message + "\n");
}

void ReportCause(const std::string& subject, const std::string& sentence, HRESULT result) {
  std::string message = subject + ": " + sentence + " (" + HexCode(result) + ")";
  if (Captured(message, HexCode(result))) return;
  Remember(message, HexCode(result));
  Err("vxbak: " + message + "\n");
}

void ReportError(const std::string& text) {
  if (Captured(text, std::string())) return;
  Remember(text, std::string());
  Err("vxbak: " + text + "\n");
}

int ReportUsageError(const std::string& text) {
  if (Captured(text, std::string())) return 2;
  Remember(text, std::string());
  std::string help = g_commandName.empty()
                         ? "Run 'vxbak --help' for the commands, or 'vxbak COMMAND --help' for one command."
                         : "Run 'vxbak " + g_commandName + " --help' for the options of this command.";
  Err("vxbak: " + text + "\n" + help + "\n");
  return 2;
}

ErrorCapture::ErrorCapture() { g_capture = this; }
ErrorCapture::~ErrorCapture() {
  if (g_capture == this) g_capture = nullptr;
}

void ErrorCapture::Note(const std::string& message, const std::string& code) {
  if (any_) return;
  any_ = true;
  message_ = message;
  code_ = code;
}

void SetCommandName(const std::string& name) { g_commandName = name; }
const std::string& CommandName() { return g_commandName; }

void SetJsonErrors(bool enabled) { g_jsonErrors = enabled; }

void PrintJsonError(int exitCode) {
  if (!g_jsonErrors || exitCode == 0 || WroteToOutput()) return;
  JsonValue error = JsonValue::Object();
  error.Set("message", JsonValue::String(g_haveError ? g_errorMessage : std::string("the command failed")));
  error.Set("code", g_errorCode.empty() ? JsonValue::Null() : JsonValue::String(g_errorCode));
  error.Set("exit_code", JsonValue::Number(exitCode));
  Out(JsonValue::Object().Set("error", std::move(error)).Serialize());
}

}  // namespace vxcli
