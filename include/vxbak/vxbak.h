// Public interface of vxbak.dll: the factory, the interface identifiers, the
// interfaces with their operations in binary (vtable) order, and the records.
//
// Every object counts references in the manner of COM: the factory hands out
// one reference, the last Release destroys the object. Operations return an
// HRESULT unless noted; nothing throws across these interfaces.
#pragma once

#include "vxbak/records.h"
#include "vxbak/wintypes.h"

#if defined(_WIN32)
#define VXBAK_API extern "C" __declspec(dllexport)
#else
#define VXBAK_API extern "C" __attribute__((visibility("default")))
#endif

// {F6188AE6-ED50-4D82-A551-B7F5FFDCD8E3}
inline constexpr IID IID_IQVZip = {0xF6188AE6, 0xED50, 0x4D82, {0xA5, 0x51, 0xB7, 0xF5, 0xFF, 0xDC, 0xD8, 0xE3}};
// {B56C6BE9-3BAE-480D-9794-A2E5553DFBE7}
inline constexpr IID IID_IQVUnzip = {0xB56C6BE9, 0x3BAE, 0x480D, {0x97, 0x94, 0xA2, 0xE5, 0x55, 0x3D, 0xFB, 0xE7}};
// {0D3FFB09-C94F-4D58-8D7D-C50D679F2382}
inline constexpr IID IID_IQVFileBackup = {0x0D3FFB09, 0xC94F, 0x4D58, {0x8D, 0x7D, 0xC5, 0x0D, 0x67, 0x9F, 0x23, 0x82}};
// {C49884D9-EC30-4916-9B0D-7293FB6CA4D5}
inline constexpr IID IID_IQVFileBackupFinder = {
    0xC49884D9, 0xEC30, 0x4916, {0x9B, 0x0D, 0x72, 0x93, 0xFB, 0x6C, 0xA4, 0xD5}};

// The module's own failure codes.
inline constexpr HRESULT VXBAK_E_FILE_TOO_LARGE = (HRESULT)0xA0010060;      // Backup: file > 104,857,600 bytes
inline constexpr HRESULT VXBAK_E_NO_SPACE = (HRESULT)0xA00121B4;            // Backup: volume too small or too full
inline constexpr HRESULT VXBAK_E_TARGET_FOLDER = (HRESULT)0xA00121D1;       // Restore: folder at target cannot go
inline constexpr HRESULT VXBAK_E_TARGET_EXISTS = (HRESULT)0xA00121D2;       // Restore: target exists, no overwrite
inline constexpr HRESULT VXBAK_E_NO_BACKUP = (HRESULT)0xA00121D3;           // Restore: no row, or archive missing
inline constexpr HRESULT VXBAK_E_ARCHIVE_UNREADABLE = (HRESULT)0xA00121D4;  // Restore: archive cannot be read
inline constexpr HRESULT VXBAK_E_MOVE_FAILED = (HRESULT)0xA00121D6;         // Restore: file cannot be moved in
inline constexpr HRESULT VXBAK_E_NO_TEMP_NAME = (HRESULT)0xA00121D7;        // Restore: no second temporary name
// Backup: the file's content changed while it was read (the system's
// E_CHANGED_STATE); nothing was kept.
inline constexpr HRESULT VXBAK_E_CHANGED_STATE = (HRESULT)0x8000000C;
// Backup: the path names no file that holds bytes on a disk: a folder, a
// pipe, a socket, a device, or a file the system generates as it is read.
inline constexpr HRESULT VXBAK_E_NOT_A_FILE = (HRESULT)0xA00121B5;
// Backup: the digests the caller gave (hash_flag) are not those of the
// file's content, so no archive could be named after them; nothing was kept.
inline constexpr HRESULT VXBAK_E_DIGESTS_MISMATCH = (HRESULT)0xA00121B6;

// Progress sink of the archive objects, implemented by the caller. Not a COM
// object: the module never adds or releases references on it and keeps it only
// for the duration of the call that received it.
struct IQVZipProgress {
  // total: the source's (or item's) size in bytes; done: bytes so far.
  virtual HRESULT STDMETHODCALLTYPE OnProgress(ULONG total, ULONG done) = 0;
};

// Archive writer. Passwords and comments are narrow strings used byte for byte.
struct IQVZip : IUnknown {
  // Ends the open archive (if any), then creates `path` anew and starts an
  // empty archive. Null or empty password: entries are not encrypted.
  virtual HRESULT STDMETHODCALLTYPE Create(LPCWSTR path, LPCSTR password, LPCSTR comment) = 0;
  // As Create, on a caller's writable handle from its current position. The
  // writer never closes the handle.
  virtual HRESULT STDMETHODCALLTYPE CreateOnHandle(HANDLE file, LPCSTR password, LPCSTR comment) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddFile(LPCWSTR sourcePath, LPCWSTR entryName, IQVZipProgress* progress) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(const void* data, ULONG length, LPCWSTR entryName,
                                              IQVZipProgress* progress) = 0;
  // Adds the whole file behind `source` (rewound first); the handle stays open.
  virtual HRESULT STDMETHODCALLTYPE AddHandle(HANDLE source, LPCWSTR entryName, IQVZipProgress* progress) = 0;
};

// Archive reader with an item cursor.
struct IQVUnzip : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR path, LPCSTR password) = 0;
  // The archive may begin at the handle's current position; the handle must
  // be seekable and is never closed by the reader.
  virtual HRESULT STDMETHODCALLTYPE OpenHandle(HANDLE file, LPCSTR password) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetComment(LPSTR buffer, ULONG length, ULONG* copied) = 0;
  // Cursor operations answer a 32-bit boolean.
  virtual BOOL STDMETHODCALLTYPE FindFirst(LPCWSTR name) = 0;
  virtual BOOL STDMETHODCALLTYPE FindNext() = 0;
  virtual BOOL STDMETHODCALLTYPE IsEnd() = 0;
  // *name receives a new BSTR that the caller frees (SysFreeString).
  virtual HRESULT STDMETHODCALLTYPE GetItemName(BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemSize(ULONGLONG* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExtractToFile(LPCWSTR target, IQVZipProgress* progress, BOOL overwrite) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExtractToFolder(LPCWSTR folder, LPCWSTR fileName, IQVZipProgress* progress,
                                                    BOOL overwrite) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExtractToHandle(HANDLE file, IQVZipProgress* progress) = 0;
  // S_OK: this call delivered the item's last bytes; S_FALSE: more remain.
  virtual HRESULT STDMETHODCALLTYPE ExtractToBuffer(void* buffer, ULONG length, IQVZipProgress* progress) = 0;
};

// Consumer of a backup's archive, implemented by the caller. The module calls
// only ReceiveArchive, the sixth operation; the two before it are the
// receiver's own business.
struct IQVArchiveReceiver : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReceiverReserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiverReserved5() = 0;
  // archivePath and info are valid during the call only.
  virtual HRESULT STDMETHODCALLTYPE ReceiveArchive(LPCWSTR archivePath, DWORD callerValue,
                                                   const HandOverInfo* info) = 0;
};

// The backup store.
struct IQVFileBackup : IUnknown {
  // idOut (may be null): only its `id` is written. recordOut (may be null):
  // receives all 1252 bytes of the backup's record. Both only on success.
  virtual HRESULT STDMETHODCALLTYPE Backup(LPCWSTR path, const BackupRequest* request, BackupId* idOut,
                                           BackupRecord* recordOut) = 0;
  // Null targetFolder/targetName: the folder/name of the backed-up path. A
  // backup whose original path is not known (its path text is empty: an
  // archive adopted into the index without a trustworthy path) is restored
  // only with both given; without them E_INVALIDARG and nothing is written.
  // VXBAK_E_NO_BACKUP when the index is sound and has no row with this id;
  // when the index cannot be used, the cause (as GetSummary).
  virtual HRESULT STDMETHODCALLTYPE Restore(const BackupId* id, BOOL overwrite, LPCWSTR targetFolder,
                                            LPCWSTR targetName) = 0;
  // E_FAIL when the index is sound and has no row with this id; when the
  // index cannot be used, the cause (as GetSummary).
  virtual HRESULT STDMETHODCALLTYPE Remove(const BackupId* id) = 0;
  // S_OK whatever happened to single backups; the cause when the index
  // cannot be used (the enumeration fails at its start), with nothing removed.
  virtual HRESULT STDMETHODCALLTYPE RemoveAll() = 0;
  // Removes the backups more than 30 days old, then the oldest beyond
  // 10,000. A backup dated after the current time (made under a clock that
  // has since gone back) is kept until the clock has aged it. Results as
  // RemoveAll.
  virtual HRESULT STDMETHODCALLTYPE Purge() = 0;
  // callerRecord: its second and third 32-bit words reach the receiver.
  virtual HRESULT STDMETHODCALLTYPE HandOverArchive(const BackupId* id, IQVArchiveReceiver* receiver,
                                                    const void* callerRecord, DWORD callerValue) = 0;
};

// Enumeration of the backup store (the same object as IQVFileBackup).
//
// An index that cannot be used (a folder or a link at bakdb.db, a
// write-protected or full volume, no permission, a busy or foreign database)
// is never taken for an empty quarantine:
// - FindFirst/FindNext answer 0 and set the calling thread's last error
//   (SetLastError) to ERROR_NO_MORE_FILES (18) only at the true end: no
//   backup (left) to deliver from a sound index. Otherwise it is the cause:
//   a Win32 error (5 access denied, 19 write-protected, 112 disk full, 336 a
//   folder stands at bakdb.db, 14 out of memory, 87 a null id), or, for a
//   cause that is an HRESULT of another facility (the database module's
//   0xA00D....), that HRESULT's value itself. When they answer 1 the last
//   error is 0. Read it at once, before any other call (releasing the store
//   object closes its index, which may change it). Outside Windows a host
//   reads it with the GetLastError that vxbak.dll exports (host_helpers.h),
//   not with a copy of its own.
// - GetRecord and GetSummary return E_FAIL when the index is sound and has
//   no row with that id; otherwise the cause as an HRESULT
//   (HRESULT_FROM_WIN32 of the Win32 error, or the HRESULT itself).
// Opening the index of a store object (its first index operation) also gives
// a row, from the archive's info document, to every archive in the quarantine
// folder that no row names when the index holds fewer rows than there are such
// archives (it was lost, emptied or damaged), so that no backup stays
// unreachable. Fewer stray archives wait for IQVFileBackupRepair.
struct IQVFileBackupFinder : IUnknown {
  // FindFirst/FindNext answer 1 when a backup was delivered. summary and path
  // may be null; *path receives a new BSTR that the caller frees (null when
  // it could not be allocated; the backup is delivered all the same).
  virtual BOOL STDMETHODCALLTYPE FindFirst(BackupId* id, BackupSummary* summary, BSTR* path) = 0;
  virtual BOOL STDMETHODCALLTYPE FindNext(BackupId* id, BackupSummary* summary, BSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecord(const BackupId* id, BackupRecord* record, BSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSummary(const BackupId* id, BackupSummary* summary, BSTR* path) = 0;
};

// {E13E1D8B-4B2A-429C-8500-D911662898E8}
inline constexpr IID IID_IQVFileBackupRepair = {
    0xE13E1D8B, 0x4B2A, 0x429C, {0x85, 0x00, 0xD9, 0x11, 0x66, 0x28, 0x98, 0xE8}};

// Repair of the backup store's index: a third interface of the store object,
// reached with QueryInterface from IQVFileBackup or IQVFileBackupFinder (the
// factory does not hand it out).
struct IQVFileBackupRepair : IUnknown {
  // Gives a row to every archive in the quarantine folder that no row names,
  // from its info document: the backup's threat, level and time, and its path
  // when that is a plain absolute path outside the quarantine folder (else an
  // empty path: such a backup is restored only to a named folder and name).
  // An archive that cannot be read, or does not hold the content its name
  // says, is left as it is. *adopted (may be null) receives the number of
  // archives given a row. S_OK; when the index cannot be used, its cause (as
  // GetSummary), with *adopted 0.
  virtual HRESULT STDMETHODCALLTYPE AdoptOrphanArchives(ULONG* adopted) = 0;
};

// Creates a new object implementing `riid` (IQVZip, IQVUnzip, IQVFileBackup or
// IQVFileBackupFinder) and stores its pointer, holding one reference for the
// caller, through ppv. `reserved` is not read.
// S_OK; E_POINTER for null ppv; E_NOTIMPL for any other identifier;
// E_OUTOFMEMORY. On failure nothing is stored.
VXBAK_API HRESULT STDAPICALLTYPE QVBakCreateObject(REFIID riid, void** ppv, DWORD reserved);

typedef HRESULT(STDAPICALLTYPE* PFN_QVBakCreateObject)(REFIID riid, void** ppv, DWORD reserved);

#include "vxbak/host_helpers.h"
