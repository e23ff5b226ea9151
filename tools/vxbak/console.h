// The program's standard streams: UTF-8 text out (wide on a Windows console,
// bytes elsewhere), whether a stream is a terminal, and the terminal's width.
#pragma once

#include <string>

namespace vxcli {

enum class Stream { Out, Err };

void Write(Stream stream, const std::string& utf8);
inline void Out(const std::string& utf8) { Write(Stream::Out, utf8); }
inline void Err(const std::string& utf8) { Write(Stream::Err, utf8); }

bool IsTerminal(Stream stream);
bool InputIsTerminal();

// Columns of the terminal behind the stream; 0 when it is no terminal.
int TerminalWidth(Stream stream);

// One line from standard input, without its line end; false at its end.
bool ReadLine(std::string& line);

}  // namespace vxcli
