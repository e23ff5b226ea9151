/*
 * Walks the text one UTF-8 sequence at a time, copying each character whole or putting a single
 * '?' in its place.
 */
#include "printable_text.h"

namespace vxs3 {

namespace {

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are no valid sequence (overlong, a surrogate, cut short).
size_t DecodeUtf8(const std::string& text, size_t i, unsigned long* code) {
  unsigned char first = static_cast<unsigned char>(text[i]);
  size_t length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : (first & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // Keeps the lead byte's payload bits: for length 3 the mask is 0x0F, so E2 82 AC decodes to
  // 0x20AC.
  unsigned long value = length == 1 ? first : first & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // Smallest code point for each length; C0 80 decodes to 0, below 0x80, and is rejected as
  // overlong.
  static const unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

bool IsUnsafeToShow(unsigned long code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string Printable(const std::string& text, size_t maxBytes) {
  std::string shown;
  size_t i = 0;
  while (i < text.size()) {
    unsigned long code = 0;
    size_t length = DecodeUtf8(text, i, &code);
    // An invalid byte is skipped alone, so decoding resumes at the very next one.
    size_t step = length == 0 ? 1 : length;
    // The limit covers the text before the marker, so the result can exceed maxBytes; the marker
    // gives the input's full size.
    if (shown.size() + step > maxBytes) {
      shown += "...(" + std::to_string(text.size()) + " bytes)";
      return shown;
    }
    if (length == 0 || IsUnsafeToShow(code))
      shown += '?';
    else
      shown.append(text, i, length);
    i += step;
  }
  return shown;
}

}  // namespace vxs3
