// The info document inside every backup archive: the entry "pack.info.ovzip",
// compact JSON in UTF-8 with one member "upload" holding the backup record's
// fields, the whole path and its folder-macro form.
#pragma once

#include "json/qvjson.h"
#include "platform/win32.h"
#include "record/records.h"
#include "vxbak/vxbak.h"

namespace Orvane {

// Name of the info entry in a backup archive.
inline constexpr const WCHAR* kInfoEntryName = TEXT("pack.info.ovzip");
// Largest info document read back, in bytes.
inline constexpr ULONGLONG kMaxInfoDocument = 0x100000;

// Sets the twenty members of "upload" from the record. S_OK.
HRESULT InfoWriter(const BackupRecordWithPath& record, QvJson::Document& document);

// Puts the record in its initial state and fills it from "upload"; a missing
// member or one of the wrong type reads as 0 or the empty text. S_OK. (Reading
// through member access inserts missing members, so the document changes.)
HRESULT InfoReader(QvJson::Document& document, BackupRecordWithPath& record);

// Adds the record's info document to an open archive writer. S_OK, or the
// failure of AddBuffer or of the UTF-8 conversion.
HRESULT StoreInfoEntry(IQVZip* writer, const BackupRecordWithPath& record);

// Loads the info document of an open archive reader into the record (which is
// written only on success). S_OK; 0x80070002 without the entry; E_FAIL for an
// entry over 1 MiB or a text that is not JSON; the reader's failures as they
// are. Leaves the info entry current in the reader.
HRESULT LoadInfoEntry(IQVUnzip* reader, BackupRecordWithPath& record);

// The info document's UTF-8 text (zero-terminated) into the record, which is
// written only on success. E_FAIL for a text that is not JSON.
HRESULT ReadInfoText(const char* bytes, BackupRecordWithPath& record);

// Hexadecimal digest text (md5 digits, then crc32 digits) into the digests.
// E_FAIL, storing nothing, on a character that is not a hexadecimal digit.
HRESULT ParseDigestText(const WCHAR* text, BYTE (&md5)[16], DWORD& crc32);

}  // namespace Orvane
