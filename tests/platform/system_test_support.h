// Helpers shared by the system-service tests: a private temporary folder and
// environment variables changed for one test only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/posix/namespace.h"
#include "platform/posix/utf.h"
#include "platform/win32.h"

namespace vxtest {

// The Windows form of a host path, as the layer reports it.
inline WString WindowsPathOf(const std::filesystem::path& host) { return vxplat::HostToWindowsPath(host.string()); }

// A fresh folder below the system's temporary folder, removed with its
// contents at the end of the test.
class CTempFolder {
 public:
  CTempFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("vxbak-system-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~CTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  const std::filesystem::path& Host() const { return path_; }
  WString Windows(const std::string& below = std::string()) const {
    return WindowsPathOf(below.empty() ? path_ : path_ / below);
  }

 private:
  std::filesystem::path path_;
};

// Sets `name` to `value` (null: removes it) and puts the old state back at
// the end of the test. The old state is read from the host environment, so
// that a variable the layer derives is not restored as a set one.
class CScopedVariable {
 public:
  CScopedVariable(const WCHAR* name, const WCHAR* value) : name_(name) {
    if (const char* old = std::getenv(vxplat::ToUtf8(name).c_str())) old_ = vxplat::FromUtf8(old);
    SetEnvironmentVariableW(name, value);
  }
  ~CScopedVariable() { SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  CScopedVariable(const CScopedVariable&) = delete;
  CScopedVariable& operator=(const CScopedVariable&) = delete;

 private:
  WString name_;
  std::optional<WString> old_;
};

}  // namespace vxtest
