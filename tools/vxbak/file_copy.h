// Copies a file the safe way: into a new temporary file beside the target
// (created exclusively, so nothing is written through a link planted there),
// then renamed over the target.
#pragma once

#include "platform/win32.h"

namespace vxcli {

// S_OK; HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when the target exists and
// `overwrite` is false; otherwise the failing call's error. The temporary
// file never outlives a failure.
// With `ownerOnly` the copy is made accessible to its owner alone before a
// byte is written (an archive of suspicious content).
HRESULT CopyFileSafely(const WString& source, const WString& target, bool overwrite, bool ownerOnly = false);

// A name beside `target` that nothing uses yet: target.<random>.tmp
WString TemporaryNameBeside(const WString& target);

}  // namespace vxcli
