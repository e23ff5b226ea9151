// The connection tag recorded in a database: a database records the tag it
// was created under and opens only under the same one. The tag is a setting
// that may be secret, so the file keeps a salted, slow digest of it in the
// table vxdb_tag(salt, rounds, digest), never the tag itself.
#pragma once

#include <string>

#include "vxbak/wintypes.h"

namespace Orvane {

class CDbConnection;

// On the freshly opened `connection`: records `tag` when the database has
// none yet (a new file), otherwise compares it with the recorded one.
// S_OK; VXDB_E_WRONG_TAG on a mismatch; an engine failure (recorded on the
// connection), for example VXDB_E_NOT_A_DATABASE.
HRESULT CheckConnectionTag(CDbConnection& connection, const std::string& tag);

}  // namespace Orvane
