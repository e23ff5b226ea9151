#include "vxdb/connection_tag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <vector>

#include "vxdb/connection.h"
#include "vxdb/unique_statement.h"
#include "vxdb/vxdb.h"

namespace Orvane {
namespace {

constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;
constexpr int kRounds = 10000;
constexpr int kMaxRounds = 10000000;  // a larger count in the file is damage
constexpr int kDigestFailed = -1;     // not an engine result code

struct TagRecord {
  std::vector<unsigned char> salt;
  int rounds = 0;
  std::vector<unsigned char> digest;
};

bool DeriveDigest(const std::string& tag, const std::vector<unsigned char>& salt, int rounds,
                  std::vector<unsigned char>& digest) {
  digest.assign(kDigestBytes, 0);
  return PKCS5_PBKDF2_HMAC(tag.data(), static_cast<int>(tag.size()), salt.data(), static_cast<int>(salt.size()), rounds,
                           EVP_sha256(), kDigestBytes, digest.data()) == 1;
}

// Reads the recorded tag digest; `found` false when there is none. Returns an
// engine result code.
int ReadTagRecord(sqlite3* db, TagRecord& record, bool& found) {
  found = false;
  sqlite3_stmt* raw = nullptr;
  // Asking the schema first reads the file's header, so that a file that holds
  // no database fails here rather than as a missing table.
  int resultCode = sqlite3_prepare_v2(
      db, "select count(*) from sqlite_master where type = 'table' and name = 'vxdb_tag';", -1, &raw, nullptr);
  UniqueStatement schema(raw);
  if (resultCode != SQLITE_OK) return resultCode;
  resultCode = sqlite3_step(raw);
  if (resultCode != SQLITE_ROW) return resultCode;
  if (sqlite3_column_int(raw, 0) == 0) return SQLITE_OK;

  resultCode = sqlite3_prepare_v2(db, "select salt, rounds, digest from vxdb_tag limit 1;", -1, &raw, nullptr);
  UniqueStatement query(raw);
  if (resultCode != SQLITE_OK) return resultCode;
  resultCode = sqlite3_step(raw);
  if (resultCode == SQLITE_DONE) return SQLITE_OK;
  if (resultCode != SQLITE_ROW) return resultCode;
  auto bytes = [raw](int column) {
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(raw, column));
    return std::vector<unsigned char>(data, data + (data == nullptr ? 0 : sqlite3_column_bytes(raw, column)));
  };
  record.salt = bytes(0);
  record.rounds = sqlite3_column_int(raw, 1);
  record.digest = bytes(2);
  found = true;
  return SQLITE_OK;
}

// Records the digest of `tag` under a new salt. Returns an engine result
// code, or kDigestFailed.
int StoreTagRecord(sqlite3* db, const std::string& tag) {
  std::vector<unsigned char> salt(kSaltBytes);
  std::vector<unsigned char> digest;
  if (RAND_bytes(salt.data(), kSaltBytes) != 1 || !DeriveDigest(tag, salt, kRounds, digest)) return kDigestFailed;
  int resultCode = sqlite3_exec(
      db, "create table if not exists vxdb_tag(salt blob not null, rounds integer not null, digest blob not null);",
      nullptr, nullptr, nullptr);
  if (resultCode != SQLITE_OK) return resultCode;
  sqlite3_stmt* raw = nullptr;
  resultCode = sqlite3_prepare_v2(db, "insert into vxdb_tag(salt, rounds, digest) values(?, ?, ?);", -1, &raw, nullptr);
  UniqueStatement insert(raw);
  if (resultCode != SQLITE_OK) return resultCode;
  sqlite3_bind_blob(raw, 1, salt.data(), kSaltBytes, SQLITE_TRANSIENT);
  sqlite3_bind_int(raw, 2, kRounds);
  sqlite3_bind_blob(raw, 3, digest.data(), kDigestBytes, SQLITE_TRANSIENT);
  resultCode = sqlite3_step(raw);
  return resultCode == SQLITE_DONE ? SQLITE_OK : resultCode;
}

bool TagMatches(const std::string& tag, const TagRecord& record) {
  if (record.rounds < 1 || record.rounds > kMaxRounds || record.salt.empty() || record.digest.size() != kDigestBytes) {
    return false;
  }
  std::vector<unsigned char> digest;
  return DeriveDigest(tag, record.salt, record.rounds, digest) &&
         CRYPTO_memcmp(digest.data(), record.digest.data(), kDigestBytes) == 0;
}

}  // namespace

HRESULT CheckConnectionTag(CDbConnection& connection, const std::string& tag) {
  sqlite3* db = connection.Handle();
  TagRecord record;
  bool found = false;
  int resultCode = ReadTagRecord(db, record, found);
  if (resultCode != SQLITE_OK) return connection.RecordFailure(resultCode);
  if (!found) {
    // Look again inside a write transaction, so that two connections creating
    // the file at once record one tag.
    resultCode = sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr);
    if (resultCode != SQLITE_OK) return connection.RecordFailure(resultCode);
    resultCode = ReadTagRecord(db, record, found);
    if (resultCode == SQLITE_OK && !found) resultCode = StoreTagRecord(db, tag);
    if (resultCode == SQLITE_OK) resultCode = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    if (resultCode != SQLITE_OK) {
      HRESULT failure = resultCode == kDigestFailed
                            ? connection.RecordFailure(E_FAIL, u"the connection tag cannot be digested")
                            : connection.RecordFailure(resultCode);
      sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
      return failure;
    }
    if (!found) return S_OK;  // this connection recorded its own tag
  }
  if (!TagMatches(tag, record)) {
    return connection.RecordFailure(VXDB_E_WRONG_TAG, u"the database was created under another connection tag");
  }
  return S_OK;
}

}  // namespace Orvane
