// CZipInfoCallbackAdaptor: lends the caller's IQVZipProgress to the archive
// engine as its IZipInfoCallback for the duration of one operation. The
// engine reports (done, total); the caller's OnProgress takes (total, done).
#pragma once

#include "archive/zip_progress.h"
#include "vxbak/vxbak.h"

namespace Orvane {

class CZipInfoCallbackAdaptor final : public IZipInfoCallback {
 public:
  explicit CZipInfoCallbackAdaptor(IQVZipProgress* progress) : progress_(progress) {}

  void OnProgress(ULONG done, ULONG total) override {
    if (progress_ != nullptr) progress_->OnProgress(total, done);  // its result is of no consequence
  }

 private:
  IQVZipProgress* progress_;  // the caller's, may be null; never reference-counted
};

}  // namespace Orvane
