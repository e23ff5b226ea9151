/*
 * Hands a URL to the desktop's opener: ShellExecuteW on Windows, elsewhere a spawned xdg-open.
 */
#include "os/browser.h"

#if defined(_WIN32)
#include <shellapi.h>
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#endif

#include "text.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace vxcli {

bool OpenInBrowser(const std::string& url) {
#if defined(_WIN32)
  WString wide = FromUtf8(url);
  // ShellExecuteW reports success as a value above 32; smaller values are error codes.
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
#else
  // xdg-open finds the desktop's browser; its child outlives it.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  // Reaps the child without blocking the caller, so no zombie stays. Its exit status is dropped.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return true;
#endif
}

}  // namespace vxcli
