// UniqueStatement: an engine statement that is finalised on every path out.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace Orvane {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using UniqueStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace Orvane
