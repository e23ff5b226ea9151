// Lookups that ignore the case of names, in large folders, without reading
// the whole folder each time.
//
// Windows finds "A.ZQB" when "a.zqb" exists; a case-sensitive file system
// can tell only by reading the folder. For a folder with many entries (the
// quarantine holds one archive per content) every lookup of a name that does
// not exist exactly would read them all, so each backup would cost time in
// proportion to the backups held. Such a folder is read once and kept as an
// index of its names by their lower-case form, brought up to date from the
// kernel's change notifications (inotify) before every use: the notice of a
// change is queued before the call that made it returns, in this or any other
// process, so the index answers as a fresh reading would. When notices were
// lost, or the folder was moved, replaced or removed, the index is dropped and
// the folder read again.
#pragma once

#include <string>

namespace vxplat {

// The first name (in byte order) in `hostFolder` that equals `name` ignoring
// the case of ASCII letters. False with errno-style `error` (ENOENT when
// there is none).
bool FindIgnoringCase(const std::string& hostFolder, const std::string& name, std::string& actual, int& error);

}  // namespace vxplat
