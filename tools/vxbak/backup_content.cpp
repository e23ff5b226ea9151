/*
 * Gives access to one backup's stored content. Open finds the archive named after the MD5 and
 * CRC-32 and places a reader on pack.ovzip; Read then streams that item to a sink in 1 MiB pieces.
 * Read needs an Open that returned true, as it works from the reader, size and CRC left in the
 * members. Failures found here leave their message in error_.
 */
#include "backup_content.h"

#include <vector>

#include "digest.h"
#include "host_path.h"
#include "messages.h"
#include "settings.h"
#include "text.h"

namespace vxcli {

bool BackupContent::Open(const Context& context, const uint8_t md5[16], uint32_t crc) {
  crc_ = crc;
  WString folder = QuarantineFolder();
  if (folder.empty()) {
    error_ = "the quarantine folder cannot be found";
    return false;
  }
  WString archive = JoinModulePath(folder, FromUtf8(ArchiveName(md5, crc)));
  // Tested ahead of opening, so that a missing archive is reported with the repair hint and not as
  // a damaged one.
  if (GetFileAttributesW(archive.c_str()) == INVALID_FILE_ATTRIBUTES) {
    error_ = "its archive " + ArchiveName(md5, crc) +
             " is missing from the quarantine; 'vxbak check --repair' drops such backups (" +
             HexCode(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) + ")";
    return false;
  }
  HRESULT result = context.Module().Create(IID_IQVUnzip, PutVoid(reader_));
  if (FAILED(result)) {
    error_ = Describe(Operation::Load, result);
    return false;
  }
  std::string password = ArchivePassword();
  result = reader_->Open(archive.c_str(), password.c_str());
  if (FAILED(result)) {
    error_ = "its archive " + ArchiveName(md5, crc) +
             " cannot be opened: it is damaged or not an archive; 'vxbak check' examines it (" + HexCode(result) + ")";
    return false;
  }
  if (!reader_->FindFirst(TEXT("pack.ovzip"))) {
    error_ = "its archive " + ArchiveName(md5, crc) + " holds no content (pack.ovzip); 'vxbak check' examines it (" +
             HexCode(E_FAIL) + ")";
    return false;
  }
  reader_->GetItemSize(&size_);
  return true;
}

// The CRC is known only after the last piece, so on a mismatch the sink has already received the
// whole content. Callers must not rely on what the sink took until this returns true.
bool BackupContent::Read(const std::function<bool(const unsigned char*, size_t)>& sink, ProgressBar* bar) {
  constexpr ULONG kPiece = 1 << 20;
  std::vector<unsigned char> buffer(kPiece);
  ULONGLONG remaining = size_;
  uint32_t crc = 0;
  for (;;) {
    HRESULT result = reader_->ExtractToBuffer(buffer.data(), kPiece, nullptr);
    if (FAILED(result)) {
      error_ =
          "its content cannot be read from the archive: the archive is damaged, or was written under another "
          "archive password; 'vxbak check' examines it (" +
          HexCode(result) + ")";
      return false;
    }
    // The reader does not say how much it placed: every piece fills the
    // buffer but the last, which holds what remains of the recorded size.
    ULONGLONG piece = result == S_OK ? remaining : kPiece;
    // Also keeps the unsigned subtraction below from wrapping: with 100 bytes remaining, a result
    // that announces more data counts as 1,048,576 and is refused.
    if (piece > remaining) {
      error_ =
          "the archive's content is longer than its recorded size; 'vxbak check' examines it (" + HexCode(E_FAIL) + ")";
      return false;
    }
    crc = ContinueCrc32(crc, buffer.data(), static_cast<size_t>(piece));
    remaining -= piece;
    // The sink is not called for an empty item. When it returns false the read stops without
    // setting error_, so the sink's owner has to know the reason.
    if (piece > 0 && !sink(buffer.data(), static_cast<size_t>(piece))) return false;
    // An empty item is shown as 0 of 1, so the bar is not given a total of zero.
    if (bar != nullptr) bar->Update(size_ - remaining, size_ > 0 ? size_ : 1);
    if (result == S_OK) break;
  }
  if (crc != crc_) {
    error_ = "the content read does not match the CRC-32 its archive is named after (" + HexCrc(crc_) + ", read " +
             HexCrc(crc) + "); 'vxbak check' examines it (" + HexCode(E_FAIL) + ")";
    return false;
  }
  return true;
}

}  // namespace vxcli
