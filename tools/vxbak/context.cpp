/*
 * Applies the run's settings, loads the module and creates the store object from it, reporting
 * module failures where they occur so that callers only pass the result on.
 */
#include "context.h"

#include "host_path.h"
#include "messages.h"
#include "settings.h"

namespace vxcli {

bool Context::Start() {
  // After a failure started_ is still false, so the next call tries again from the settings on.
  if (started_) return true;
  if (!ApplyRunSettings(settings)) return false;
  HRESULT result = module_.Load();
  if (FAILED(result)) {
    ReportFailure(HostPath(module_.Path()), Operation::Load, result);
    return false;
  }
  started_ = true;
  return true;
}

HRESULT Context::CreateObject(REFIID riid, void** object) const {
  HRESULT result = module_.Create(riid, object);
  if (FAILED(result)) ReportFailure("vxbak.dll", Operation::Load, result);
  return result;
}

bool Context::QuarantineThere() const {
  if (!QuarantineExists()) {
    WString folder = QuarantineFolder(false);
    // Names the most exact place known: the folder itself, else the data directory setting, else
    // just the run.
    std::string where = !folder.empty()             ? "at " + HostPath(folder)
                        : !settings.dataDir.empty() ? "in " + settings.dataDir
                                                    : std::string("for this run");
    ReportError("there is no quarantine " + where +
                "; nothing was created. Check --data-dir, or back a file up to make one");
    return false;
  }
  return true;
}

bool Store::Open(const Context& context) {
  // Must come before the object is created, as the message says that nothing was.
  if (context.readsQuarantineOnly && !context.QuarantineThere()) return false;
  module_ = &context.Module();
  if (FAILED(context.CreateObject(IID_IQVFileBackup, PutVoid(backup_)))) return false;
  // The finder is a second interface of the same object, so both pointers work on one store.
  HRESULT result = backup_->QueryInterface(IID_IQVFileBackupFinder, PutVoid(finder_));
  if (FAILED(result)) {
    ReportFailure("vxbak.dll", Operation::Load, result);
    return false;
  }
  return true;
}

}  // namespace vxcli
