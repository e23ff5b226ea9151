// Plain records that cross the module's boundary. Callers allocate them; the
// module writes into them through pointers and never keeps them. Layout: each
// field at its natural alignment, nothing inserted; the sizes are fixed.
#pragma once

#include <cstddef>

#include "vxbak/wintypes.h"

// Identifies one backup: `id` is the backup's row id in the index.
struct BackupId {
  DWORD size;      // 16
  DWORD reserved;  // zero; never read
  LONGLONG id;
};

// Short description of a backup, as the index stores it.
struct BackupSummary {
  DWORD size;  // 168
  FILETIME backup_time;
  WCHAR trojan_name[64];
  LONG level;
  BYTE hash_flag;  // nonzero: md5/crc32 came from the caller
  BYTE md5[16];
  DWORD crc32;
};

// Full description of a backup, as its archive's info document records it.
struct BackupRecord {
  DWORD size;  // 1252
  FILETIME backup_time;
  WCHAR path[260];
  WCHAR file[260];
  WCHAR trojan_name[64];
  LONG level;
  BYTE hash_flag;
  BYTE md5[16];
  DWORD crc32;
  DWORD file_attributes;
  FILETIME create_time;
  FILETIME last_access_time;
  FILETIME last_write_time;
  DWORD file_size_high;
  DWORD file_size_low;
  DWORD archive_size_high;
  DWORD archive_size_low;
};

// What the caller says about a file it wants backed up.
struct BackupRequest {
  DWORD size;  // not read; 160 is the record's size
  WCHAR trojan_name[64];
  LONG level;
  BYTE hash_flag;  // nonzero: md5 and crc32 below are taken as they stand
  BYTE md5[16];
  DWORD crc32;
};

// Lent to an IQVArchiveReceiver for the duration of one ReceiveArchive call.
struct HandOverInfo {
  DWORD size;          // 40
  DWORD caller_word1;  // second 32-bit word of the caller's record
  DWORD caller_word2;  // third 32-bit word of the caller's record
  BYTE hash_flag;      // 1
  BYTE md5[16];
  DWORD crc32;
  BYTE closing;  // 0
};

static_assert(sizeof(FILETIME) == 8 && alignof(FILETIME) == 4, "FILETIME must be two 32-bit words");
static_assert(sizeof(BackupId) == 16, "BackupId layout");
static_assert(offsetof(BackupId, id) == 8, "BackupId layout");
static_assert(sizeof(BackupSummary) == 168, "BackupSummary layout");
static_assert(offsetof(BackupSummary, backup_time) == 4, "BackupSummary layout");
static_assert(offsetof(BackupSummary, trojan_name) == 12, "BackupSummary layout");
static_assert(offsetof(BackupSummary, level) == 140, "BackupSummary layout");
static_assert(offsetof(BackupSummary, hash_flag) == 144, "BackupSummary layout");
static_assert(offsetof(BackupSummary, md5) == 145, "BackupSummary layout");
static_assert(offsetof(BackupSummary, crc32) == 164, "BackupSummary layout");
static_assert(sizeof(BackupRecord) == 1252, "BackupRecord layout");
static_assert(offsetof(BackupRecord, path) == 12, "BackupRecord layout");
static_assert(offsetof(BackupRecord, file) == 532, "BackupRecord layout");
static_assert(offsetof(BackupRecord, trojan_name) == 1052, "BackupRecord layout");
static_assert(offsetof(BackupRecord, level) == 1180, "BackupRecord layout");
static_assert(offsetof(BackupRecord, hash_flag) == 1184, "BackupRecord layout");
static_assert(offsetof(BackupRecord, md5) == 1185, "BackupRecord layout");
static_assert(offsetof(BackupRecord, crc32) == 1204, "BackupRecord layout");
static_assert(offsetof(BackupRecord, file_attributes) == 1208, "BackupRecord layout");
static_assert(offsetof(BackupRecord, create_time) == 1212, "BackupRecord layout");
static_assert(offsetof(BackupRecord, last_access_time) == 1220, "BackupRecord layout");
static_assert(offsetof(BackupRecord, last_write_time) == 1228, "BackupRecord layout");
static_assert(offsetof(BackupRecord, file_size_high) == 1236, "BackupRecord layout");
static_assert(offsetof(BackupRecord, archive_size_low) == 1248, "BackupRecord layout");
static_assert(sizeof(BackupRequest) == 160, "BackupRequest layout");
static_assert(offsetof(BackupRequest, trojan_name) == 4, "BackupRequest layout");
static_assert(offsetof(BackupRequest, level) == 132, "BackupRequest layout");
static_assert(offsetof(BackupRequest, hash_flag) == 136, "BackupRequest layout");
static_assert(offsetof(BackupRequest, md5) == 137, "BackupRequest layout");
static_assert(offsetof(BackupRequest, crc32) == 156, "BackupRequest layout");
static_assert(sizeof(HandOverInfo) == 40, "HandOverInfo layout");
static_assert(offsetof(HandOverInfo, hash_flag) == 12, "HandOverInfo layout");
static_assert(offsetof(HandOverInfo, md5) == 13, "HandOverInfo layout");
static_assert(offsetof(HandOverInfo, crc32) == 32, "HandOverInfo layout");
static_assert(offsetof(HandOverInfo, closing) == 36, "HandOverInfo layout");
