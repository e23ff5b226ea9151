// The whole program behind main: parses the command line (UTF-8 arguments,
// the program's name first) and runs the chosen command. Returns the exit
// code: 0 success, 1 a failed operation, 2 a usage error.
#pragma once

#include <string>
#include <vector>

namespace vxcli {

int RunProgram(const std::vector<std::string>& arguments);

}  // namespace vxcli
