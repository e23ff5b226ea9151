// Every result the module gives, as a sentence that says what happened and
// what to do, with the code in hex after it.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// The operation that gave the result: the same code means different things
// to different operations (E_FAIL from Remove: no such backup).
enum class Operation {
  Load,     // loading vxbak.dll or creating an object
  Backup,   // IQVFileBackup::Backup
  Restore,  // IQVFileBackup::Restore
  Remove,   // IQVFileBackup::Remove
  Bulk,     // RemoveAll, Purge
  Lookup,   // GetRecord, GetSummary
  Export,   // HandOverArchive and the copy behind it
  Create,   // IQVZip::Create
  Add,      // IQVZip::AddFile
  Open,     // IQVUnzip::Open
  Extract,  // the IQVUnzip extractions
  Path,     // a host file or folder
};

// "the file is larger than 100 MiB ... (0xA0010060)".
std::string Describe(Operation operation, HRESULT result);

// The sentence alone, without the code.
std::string Explain(Operation operation, HRESULT result);

// The code alone, "0xA0010060".
std::string HexCode(HRESULT result);

// Writes "vxbak: SUBJECT: DESCRIPTION" to standard error.
void ReportFailure(const std::string& subject, Operation operation, HRESULT result);
// Writes "vxbak: SUBJECT: TEXT (CODE)" to standard error: a sentence the
// caller found itself (the real cause behind a result), with the code.
void ReportCause(const std::string& subject, const std::string& sentence, HRESULT result);
// Writes "vxbak: TEXT" to standard error.
void ReportError(const std::string& text);
// A usage error: the text and where help is, for the command at hand;
// returns the exit code of usage errors, 2.
int ReportUsageError(const std::string& text);

// The command that runs ("restore", "remote fetch"), named by usage errors.
void SetCommandName(const std::string& name);
const std::string& CommandName();

// With --json a failed command that printed no document of its own prints
// {"error": {"message": ..., "code": ...}} on standard output: the first
// error reported, its code in hex (null for a usage error or a cause that
// has no code).
void SetJsonErrors(bool enabled);

// While it lives, the failures reported above are kept instead of written to
// standard error: the console answers a request with the first of them.
// One at a time (the console serves its requests one by one).
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  bool Any() const { return any_; }
  const std::string& Message() const { return message_; }
  const std::string& Code() const { return code_; }  // empty: no code
  void Note(const std::string& message, const std::string& code);

 private:
  bool any_ = false;
  std::string message_;
  std::string code_;
};
void PrintJsonError(int exitCode);

}  // namespace vxcli
