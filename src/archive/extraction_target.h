// The file that an item is extracted into. A new target is created
// exclusively under its own name. A target that exists already is replaced
// only once the item is whole: the item goes to a new temporary file in the
// target's folder (created exclusively, so that nothing planted there is
// written through), which is renamed over the target by Commit. Until then
// the target stays as it was; a temporary file that is not committed is
// removed. Lack of memory raises std::bad_alloc.
#pragma once

#include "common/unique_handle.h"
#include "platform/win32.h"

namespace Orvane {

class CExtractionTarget {
 public:
  CExtractionTarget() = default;
  // Without Commit: a temporary file is closed and removed; a new target is
  // closed and stays as far as it was written.
  ~CExtractionTarget();
  CExtractionTarget(const CExtractionTarget&) = delete;
  CExtractionTarget& operator=(const CExtractionTarget&) = delete;

  // Creates the file, for writing only, shared with nobody, with
  // `attributes`: the target itself, or with `replace` a temporary file
  // beside it. False when it cannot be created.
  bool Create(const WString& target, DWORD attributes, bool replace);
  HANDLE Handle() const { return file_.Get(); }
  // Closes the file; a temporary file then takes the target's place. False
  // when that fails (the temporary file is removed, the target stays).
  bool Commit();

 private:
  void RemoveTemporary();

  WString target_;
  WString temporary_;  // empty for a new target
  UniqueHandle file_;
};

}  // namespace Orvane
