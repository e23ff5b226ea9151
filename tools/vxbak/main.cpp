// Entry point: the arguments as UTF-8, whatever the system gives.
#include <string>
#include <vector>

#include "program.h"
#include "text.h"

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16 only through the wide entry.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(vxcli::ToUtf8(argv[i]));
  return vxcli::RunProgram(arguments);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return vxcli::RunProgram(arguments);
}
#endif
