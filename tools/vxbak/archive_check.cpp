/*
 * Streams one archive's pack.ovzip through the module's reader in 1 MiB pieces, folding each into
 * a running CRC-32 so that the whole content is never held at once. A failed open, read, size or
 * CRC test ends the check with an unsound verdict and its reason.
 */
#include "archive_check.h"

#include <vector>

#include "digest.h"
#include "messages.h"

namespace vxcli {

namespace {

ArchiveVerdict Unsound(std::string reason) { return ArchiveVerdict{false, std::move(reason)}; }

}  // namespace

ArchiveVerdict VerifyArchive(const Context& context, const WString& archive, uint32_t expectedCrc,
                             const std::string& password, const std::function<void(ULONGLONG, ULONGLONG)>& progress) {
  // Tested before a reader is made, so that a missing archive gets its own reason rather than the
  // one for damage.
  if (GetFileAttributesW(archive.c_str()) == INVALID_FILE_ATTRIBUTES) return Unsound("the archive is gone");
  ComPtr<IQVUnzip> reader;
  if (FAILED(context.Module().Create(IID_IQVUnzip, PutVoid(reader))))
    return Unsound("no archive reader could be made");
  if (FAILED(reader->Open(archive.c_str(), password.c_str())))
    return Unsound("it cannot be opened as an archive: it is truncated or damaged");
  if (!reader->FindFirst(TEXT("pack.ovzip"))) return Unsound("it holds no pack.ovzip: it is damaged");
  ULONGLONG size = 0;
  reader->GetItemSize(&size);
  constexpr ULONG kPiece = 1 << 20;
  std::vector<unsigned char> buffer(kPiece);
  uint32_t crc = 0;
  ULONGLONG remaining = size;
  // S_OK marks the last piece, any other success code a full one. An item of 2,500,000 bytes comes
  // as 1,048,576, 1,048,576 and 402,848.
  for (;;) {
    HRESULT result = reader->ExtractToBuffer(buffer.data(), kPiece, nullptr);
    if (FAILED(result)) {
      return Unsound(
          "its content cannot be read under the archive password: it was written under another archive password "
          "(VXBAK_ARCHIVE_PASSWORD), or it is damaged (" +
          HexCode(result) + ")");
    }
    // A piece fills the buffer unless it is the item's last.
    ULONGLONG piece = result == S_OK ? remaining : kPiece;
    // Must come before the CRC and the subtraction: a piece above kPiece would be read past the
    // buffer's end, and one above the unsigned remaining would make it wrap.
    if (piece > remaining || piece > kPiece) return Unsound("pack.ovzip is not of the size its archive records");
    crc = ContinueCrc32(crc, buffer.data(), static_cast<size_t>(piece));
    remaining -= piece;
    if (progress) progress(size - remaining, size);
    if (result == S_OK) break;
  }
  if (crc != expectedCrc)
    return Unsound("pack.ovzip does not match its CRC-32 (recorded " + HexCrc(expectedCrc) + ", read " + HexCrc(crc) +
                   ")");
  return ArchiveVerdict{};
}

}  // namespace vxcli
