// The archive engine's progress interface: the engine reports, after each
// block it reads from a source or writes to a target, how many bytes of the
// entry are done and how many there are in all.
#pragma once

#include "platform/win32.h"

namespace Orvane {

struct IZipInfoCallback {
  virtual void OnProgress(ULONG done, ULONG total) = 0;

 protected:
  ~IZipInfoCallback() = default;
};

}  // namespace Orvane
