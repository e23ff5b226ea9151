// The program's standard streams: UTF-8 text out (wide on a Windows console,
// bytes elsewhere), whether a stream is a terminal, and the terminal's width.
#pragma once

#include <string>

namespace vxcli {

enum class Stream { Out, Err };

// False when the text could not be written whole (a full disk, a closed
// pipe); the thread's last error then tells why.
bool Write(Stream stream, const std::string& utf8);
inline bool Out(const std::string& utf8) { return Write(Stream::Out, utf8); }
inline bool Err(const std::string& utf8) { return Write(Stream::Err, utf8); }

// True once anything was written to standard output: a failed command that
// printed its own JSON document needs no error document after it.
bool WroteToOutput();

// While one lives, what its thread writes to standard output is kept in it
// instead: the web console serves a command's printed answer (a push's
// totals, the remote list's JSON) as a value. One per thread at a time.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  const std::string& Text() const { return text_; }

 private:
  friend bool Write(Stream stream, const std::string& utf8);
  std::string text_;
};

bool IsTerminal(Stream stream);
bool InputIsTerminal();

// Columns of the terminal behind the stream; 0 when it is no terminal.
int TerminalWidth(Stream stream);

// One line from standard input, without its line end; false at its end.
bool ReadLine(std::string& line);

}  // namespace vxcli
