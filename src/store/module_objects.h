// Objects that the backup store makes through the module's own factory,
// exactly as a host would, and the module's internal view of them.
#pragma once

#include "archive/qv_unzip.h"
#include "archive/qv_zip.h"
#include "common/com_ptr.h"
#include "vxbak/vxbak.h"

namespace Orvane {

// A new object for `riid` (1 as the factory's third argument, as the
// module's own calls pass). S_OK, or the factory's failure.
template <typename Interface>
HRESULT CreateModuleObject(REFIID riid, ComPtr<Interface>& object) {
  return QVBakCreateObject(riid, reinterpret_cast<void**>(object.Put()), 1);
}

// The factory's writers and readers are the module's own classes.
inline CQVZip* AsWriter(IQVZip* writer) { return static_cast<CQVZip*>(writer); }
inline CQVUnzip* AsReader(IQVUnzip* reader) { return static_cast<CQVUnzip*>(reader); }

}  // namespace Orvane
