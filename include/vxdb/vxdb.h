// Public interface of vxdb.dll, the database module that serves the backup
// index: its factory, the connection, statement and result-set interfaces with
// their operations in binary (vtable) order, and its failure codes.
//
// Every object counts references in the manner of COM (atomic counts; the last
// Release destroys it). A statement keeps its connection alive and a result set
// its statement, so references may be released in any order. One object is
// used by one thread at a time; the caller serialises access. Operations
// return an HRESULT unless noted; nothing throws across these interfaces.
// Texts are zero-terminated UTF-16; SQL parameters are numbered from 1.
#pragma once

#include "vxbak/wintypes.h"

#if defined(_WIN32)
#define VXDB_API extern "C" __declspec(dllexport)
#else
#define VXDB_API extern "C" __attribute__((visibility("default")))
#endif

// {DAD0CB8C-D2A8-4E1B-8C3D-54AC236172FD}
inline constexpr IID IID_IDbConnection = {0xDAD0CB8C, 0xD2A8, 0x4E1B, {0x8C, 0x3D, 0x54, 0xAC, 0x23, 0x61, 0x72, 0xFD}};

// Failure codes that a caller must tell apart. Other failures are standard
// HRESULTs: E_OUTOFMEMORY, E_ACCESSDENIED (no permission, read-only file),
// E_INVALIDARG (bad argument or parameter number), HRESULT_FROM_WIN32 errors
// (the path cannot be mapped, disk full).
inline constexpr HRESULT VXDB_E_NOT_A_DATABASE = (HRESULT)0xA00D0001;  // the file holds no database
inline constexpr HRESULT VXDB_E_CORRUPT = (HRESULT)0xA00D0002;         // the database image is malformed
inline constexpr HRESULT VXDB_E_WRONG_TAG = (HRESULT)0xA00D0003;       // written under another connection tag
inline constexpr HRESULT VXDB_E_BUSY = (HRESULT)0xA00D0004;            // still locked after the busy timeout
inline constexpr HRESULT VXDB_E_CANT_OPEN = (HRESULT)0xA00D0005;       // the file cannot be opened or created
inline constexpr HRESULT VXDB_E_IO = (HRESULT)0xA00D0006;              // the disk failed to read or write
inline constexpr HRESULT VXDB_E_CONSTRAINT = (HRESULT)0xA00D0007;      // a constraint was violated
inline constexpr HRESULT VXDB_E_SQL = (HRESULT)0xA00D0008;             // any other engine error (syntax...)
inline constexpr HRESULT VXDB_E_CLOSED = (HRESULT)0xA00D0009;          // the connection is not open

struct IDbResultSet;
struct IDbStatement;

// A connection to one database file.
struct IDbConnection : IUnknown {
  // Opens `path` (a Windows path; its folder must exist), creating the file
  // when it is missing, with write-ahead logging and full synchronisation on
  // commit. `tag` is narrow text of `tagLength` bytes counting its terminating
  // zero: a new database records it (as a salted digest, never in the clear),
  // an existing one opens only under the same tag (else VXDB_E_WRONG_TAG). A
  // database that recorded no tag yet takes this one. Until SetBusyTimeout the
  // busy timeout is 3000 ms. An open connection is closed first. On failure the
  // connection is closed and the file is left as it was.
  virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR path, LPCSTR tag, DWORD tagLength) = 0;
  // Closes the file (statements still held fail with VXDB_E_CLOSED from then
  // on). S_OK also when nothing was open. The object can be opened again.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // On success *statement holds a new statement with one reference for the
  // caller; on failure it is null. One statement per text.
  virtual HRESULT STDMETHODCALLTYPE Prepare(LPCWSTR sql, IDbStatement** statement) = 0;
  // Runs `sql` (one or several statements) once, discarding any rows.
  // `flags` must be 0.
  virtual HRESULT STDMETHODCALLTYPE Execute(LPCWSTR sql, DWORD flags) = 0;
  // Row id of the last row inserted through this connection; 0 when none.
  virtual LONGLONG STDMETHODCALLTYPE LastInsertRowId() = 0;
  // Later operations wait up to `milliseconds` for a database that another
  // connection holds locked before they fail with VXDB_E_BUSY.
  virtual HRESULT STDMETHODCALLTYPE SetBusyTimeout(DWORD milliseconds) = 0;
  // Describes the last failure of this connection or of its statements and
  // result sets; the empty text when none failed. Valid until the next call on
  // the connection or its objects.
  virtual LPCWSTR STDMETHODCALLTYPE LastErrorMessage() = 0;
};

// {A09DD9C4-032D-4844-8BCB-411998885D00}
inline constexpr IID IID_IDbFileCheck = {0xA09DD9C4, 0x032D, 0x4844, {0x8B, 0xCB, 0x41, 0x19, 0x98, 0x88, 0x5D, 0x00}};

// An optional interface of a connection, asked for with QueryInterface: a
// database module without it serves the index all the same, which then finds
// the file by name instead.
struct IDbFileCheck : IUnknown {
  // *moved becomes TRUE when the open file no longer stands at the path it
  // was opened under (removed, renamed, or another file put in its place),
  // so that what is written now would not be found there; FALSE when it
  // does, or where the system cannot tell (Windows keeps open files in
  // place). One look at the path. VXDB_E_CLOSED (and FALSE) when nothing is
  // open; E_POINTER for a null `moved`.
  virtual HRESULT STDMETHODCALLTYPE FileHasMoved(BOOL* moved) = 0;
};

// A prepared statement. Bindings stay until Reset.
struct IDbStatement : IUnknown {
  // Runs the statement to its end, discarding any rows. `flags` must be 0.
  virtual HRESULT STDMETHODCALLTYPE Execute(DWORD flags) = 0;
  // Runs the statement; on success *result holds a new result set with one
  // reference for the caller, on the first row or at the end when there is
  // none; on failure it is null. A result set reads rows until the statement
  // is reset, executed or queried again; after that it stands at its end.
  virtual HRESULT STDMETHODCALLTYPE Query(IDbResultSet** result) = 0;
  // Runs the statement and returns the first column of its first row as a
  // 32-bit integer (0 when there is no row), then resets the run (bindings
  // stay). A failure returns its negative HRESULT.
  virtual INT STDMETHODCALLTYPE QueryInt() = 0;
  // Binds the 64-bit integer whose low and high 32-bit halves are given.
  virtual HRESULT STDMETHODCALLTYPE BindInt64(INT index, DWORD low, DWORD high) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindInt(INT index, INT value) = 0;
  // Copies the text; null binds SQL NULL.
  virtual HRESULT STDMETHODCALLTYPE BindText(INT index, LPCWSTR text) = 0;
  // Copies `count` bytes as a blob; null binds SQL NULL.
  virtual HRESULT STDMETHODCALLTYPE BindBlob(INT index, const void* bytes, DWORD count) = 0;
  // Ends the previous run and clears every binding.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

// The rows of one Query. Columns are found by name, ignoring ASCII case; a
// missing column, a null value and a result set at its end give the default.
struct IDbResultSet : IUnknown {
  // Valid until MoveNext, the next Get call, or the statement's next use.
  virtual LPCWSTR STDMETHODCALLTYPE GetText(LPCWSTR column, LPCWSTR defaultText) = 0;
  virtual INT STDMETHODCALLTYPE GetInt(LPCWSTR column, INT defaultValue) = 0;
  virtual LONGLONG STDMETHODCALLTYPE GetInt64(LPCWSTR column, DWORD defaultLow, DWORD defaultHigh) = 0;
  // Copies at most `size` bytes of the column into `buffer` and leaves the
  // rest of the buffer alone: S_OK; S_FALSE when there is no value.
  virtual HRESULT STDMETHODCALLTYPE GetBlob(LPCWSTR column, void* buffer, DWORD size) = 0;
  // Nonzero when there is no current row.
  virtual BOOL STDMETHODCALLTYPE IsEnd() = 0;
  // Advances to the next row. A failure leaves the result set at its end.
  virtual HRESULT STDMETHODCALLTYPE MoveNext() = 0;
};

// Creates a connection object (not yet open) for IID_IDbConnection or
// IID_IUnknown. `flags` is not read (callers pass 1). S_OK with one reference
// for the caller in *object; E_POINTER for null `object`; E_NOINTERFACE for
// another identifier (with *object null); E_OUTOFMEMORY.
VXDB_API HRESULT STDAPICALLTYPE QVDbCreateObject(const IID* riid, void** object, DWORD flags);

typedef HRESULT(STDAPICALLTYPE* PFN_QVDbCreateObject)(const IID* riid, void** object, DWORD flags);
