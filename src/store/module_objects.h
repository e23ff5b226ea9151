// The archive objects and second store objects that the backup store works
// with, built directly as the module's own classes: the store needs their
// internal operations (a writer's last entry, a reader's item CRC) and has no
// reason to go through the exported factory above it.
#pragma once

#include "archive/qv_unzip.h"
#include "archive/qv_zip.h"
#include "common/com_ptr.h"
#include "factory/vcom_object.h"

namespace Orvane {

// A new reference-counted object of the component class T (CQVZip, CQVUnzip,
// CQVFileBackup), set up as the factory sets it up, whose one reference
// `object` holds through one of T's classes or interfaces (the store has two
// interfaces, so it is held through one of them). Lack of memory raises
// std::bad_alloc, which the calling interface operation turns into
// E_OUTOFMEMORY.
template <typename T, typename Holder>
void MakeModuleObject(ComPtr<Holder>& object) {
  VComObject<T>* made = new VComObject<T>();
  made->AddRef();
  object.Reset(static_cast<Holder*>(made));
}

}  // namespace Orvane
