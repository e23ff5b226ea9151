// What every command shares: the run's settings, the loaded module, and the
// action that the parsed command line chose.
#pragma once

#include <functional>
#include <memory>

#include "module.h"
#include "settings.h"

namespace vxcli {

// Exit codes: success, a failed operation, a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

class Context {
 public:
  RunSettings settings;
  // A command that only reads the quarantine: one that does not exist is
  // said so, and not created.
  bool readsQuarantineOnly = false;

  // Set by the chosen command while the command line is parsed; run after.
  std::function<int()> action;

  // Applies the settings and loads the module, once. False with a message
  // on standard error.
  bool Start();
  const CModule& Module() const { return module_; }
  // True when the run's quarantine folder exists; else false with a message
  // (a command that only reads it creates none).
  bool QuarantineThere() const;

  // A new archive writer or reader; a message on failure.
  HRESULT CreateObject(REFIID riid, void** object) const;

 private:
  bool started_ = false;
  CModule module_;
};

// The backup store object through both of its interfaces.
class Store {
 public:
  // Creates the object; false with a message on failure.
  bool Open(const Context& context);
  IQVFileBackup* Backup() const { return backup_.Get(); }
  IQVFileBackupFinder* Finder() const { return finder_.Get(); }
  // The module, which frees the BSTRs the store hands out.
  const CModule& Module() const { return *module_; }

 private:
  const CModule* module_ = nullptr;
  ComPtr<IQVFileBackup> backup_;
  ComPtr<IQVFileBackupFinder> finder_;
};

}  // namespace vxcli
