// One write transaction on the index, held with the object's lock for its
// whole course and rolled back unless committed.
#pragma once

#include "common/critical_section.h"
#include "index/backup_index.h"

namespace Orvane {

class IndexTransaction {
 public:
  explicit IndexTransaction(CBackupIndex& index) : index_(index), hold_(index.Lock()) {
    result_ = index_.Begin();
    open_ = SUCCEEDED(result_);
  }
  ~IndexTransaction() {
    if (open_) index_.Rollback();
  }
  IndexTransaction(const IndexTransaction&) = delete;
  IndexTransaction& operator=(const IndexTransaction&) = delete;

  // The result of beginning it.
  HRESULT Started() const { return result_; }
  HRESULT Commit() {
    open_ = false;
    return index_.Commit();
  }

 private:
  CBackupIndex& index_;
  ScopedLock hold_;
  HRESULT result_;
  bool open_;
};

}  // namespace Orvane
