/*
 * Converts between UTF-16 and UTF-8, and measures, escapes and cuts UTF-8 by terminal columns
 * rather than bytes. Measuring, escaping and cutting all step through the text with Decode, which
 * reports how many bytes to advance, while CharacterWidth looks code points up in two range
 * tables. FitWidth works on clusters, so a combining mark is not parted from its base. A separate
 * helper words byte counts in binary units.
 */
#include "text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vxcli {

std::string ToUtf8(const WCHAR* text, size_t length) {
  // The Windows call treats a length of zero as an error, so empty text returns before reaching
  // it.
  if (length == 0) return std::string();
  // The first call, with no buffer, only asks for the size in bytes. The length is passed
  // explicitly, so no terminator is counted and the string gets its exact size. A failure here
  // gives an empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::string ToUtf8(const WString& text) { return ToUtf8(text.data(), text.size()); }

WString FromUtf8(const std::string& text) {
  if (text.empty()) return WString();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return WString();
  WString out(static_cast<size_t>(size), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string FieldText(const WCHAR* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  // A field filled to capacity has no terminator; the scan then stops at the capacity.
  return ToUtf8(field, length);
}

void CopyToField(const WString& text, WCHAR* field, size_t capacity) {
  // The capacity must be at least 1, or capacity - 1 wraps. With a capacity of 4, "abcdef" is
  // stored as "abc" and a zero.
  size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  for (size_t i = 0; i < length; ++i) field[i] = text[i];
  // Zeroing the whole tail terminates the text and also clears whatever a longer earlier value
  // left there.
  for (size_t i = length; i < capacity; ++i) field[i] = 0;
}

namespace {

struct Range {
  uint32_t first;
  uint32_t last;
};

// Characters that take no column: combining marks of the common scripts,
// zero-width spaces and joiners, direction marks, variation selectors and
// the emoji skin-tone modifiers (drawn onto the emoji before them).
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},   {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},   {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0},   {0x07EB, 0x07F3},
    {0x0816, 0x082D},   {0x0900, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948},   {0x094D, 0x094D},
    {0x0951, 0x0957},   {0x0962, 0x0963}, {0x0981, 0x0981}, {0x09BC, 0x09BC}, {0x09C1, 0x09C4},   {0x09CD, 0x09CD},
    {0x0A01, 0x0A02},   {0x0A3C, 0x0A51}, {0x0A81, 0x0A82}, {0x0ABC, 0x0ABC}, {0x0AC1, 0x0ACD},   {0x0B01, 0x0B01},
    {0x0B3C, 0x0B3C},   {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C56},   {0x0CBC, 0x0CBC},
    {0x0CCC, 0x0CCD},   {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6},   {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC}, {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},
    {0x0F35, 0x0F39},   {0x0F71, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x102D, 0x1030},   {0x1032, 0x1037},
    {0x1039, 0x103A},   {0x1160, 0x11FF}, {0x135D, 0x135F}, {0x1712, 0x1714}, {0x17B4, 0x17B5},   {0x17B7, 0x17BD},
    {0x17C6, 0x17C6},   {0x17C9, 0x17D3}, {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D}, {0x3099, 0x309A},   {0xA66F, 0xA672},
    {0xA674, 0xA67D},   {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE007F},
    {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and the emoji shown as pictures.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251},
    {0x1F260, 0x1F265}, {0x1F300, 0x1F3FA}, {0x1F400, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Binary search over ranges whose two ends are inclusive. A table must stay sorted and free of
// overlaps, or the search can discard the half that holds the match.
template <size_t N>
bool InRanges(const Range (&ranges)[N], uint32_t c) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (c < ranges[middle].first) {
      high = middle;
    } else if (c > ranges[middle].last) {
      low = middle + 1;
    } else {
      return true;
    }
  }
  return false;
}

// One character of UTF-8 text at `at`: its code point and its length in
// bytes. A byte that begins no valid sequence is a character of its own,
// 0xFFFD.
uint32_t Decode(const std::string& text, size_t at, size_t& length) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // Each rejection below leaves the length at 1, so callers still move forward and try again at
  // the next byte.
  length = 1;
  if (lead < 0x80) return lead;
  // 0xC0 and 0xC1 get a count of 0 because they could begin only overlong two-byte forms.
  size_t count = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
  if (count == 0 || at + count > text.size()) return 0xFFFD;
  // The mask drops the length bits of the lead byte. E2 80 A6 starts as 2, becomes 0x80 and ends
  // as 0x2026, the ellipsis.
  uint32_t c = lead & (0x7F >> count);
  for (size_t i = 1; i < count; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  // Overlong forms and values beyond the end of Unicode are refused: E0 80 AF would otherwise read
  // as a plain slash.
  if ((count == 3 && c < 0x800) || (count == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0xFFFD;
  length = count;
  return c;
}

size_t CharacterWidth(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // controls draw nothing (they are escaped before display)
  if (c == 0xAD || InRanges(kZeroWidth, c)) return 0;
  return InRanges(kWide, c) ? 2 : 1;
}

// The text split into what a terminal draws as one: a character and the
// zero-width ones after it.
struct Cluster {
  size_t start;
  size_t length;
  size_t width;
};

std::vector<Cluster> Clusters(const std::string& text) {
  std::vector<Cluster> clusters;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    size_t width = CharacterWidth(Decode(text, at, length));
    // A zero-width character adds bytes but no columns, so the cluster keeps the width of its
    // base: "e" followed by U+0301 is one cluster of 3 bytes and 1 column. At the start of the
    // text there is no base, so it opens a cluster of its own.
    if (width == 0 && !clusters.empty()) {
      clusters.back().length += length;
    } else {
      clusters.push_back({at, length, width});
    }
    at += length;
  }
  return clusters;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (size_t at = 0; at < text.size();) {
    size_t length = 0;
    width += CharacterWidth(Decode(text, at, length));
    at += length;
  }
  return width;
}

std::string EscapeControls(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    size_t length = 0;
    uint32_t c = Decode(utf8, at, length);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(utf8, at, length);
    }
    at += length;
  }
  return out;
}

std::string FitWidth(const std::string& text, size_t width, bool keepEnd) {
  if (DisplayWidth(text) <= width) return text;
  if (width == 0) return std::string();
  std::vector<Cluster> clusters = Clusters(text);
  size_t room = width - 1;  // the ellipsis takes one column
  size_t used = 0;
  size_t kept = 0;
  if (keepEnd) {
    // Whole clusters are taken from the end while they fit: "abcdef" at width 4 has room for 3
    // columns and gives "…def".
    while (kept < clusters.size() && used + clusters[clusters.size() - 1 - kept].width <= room) {
      used += clusters[clusters.size() - 1 - kept].width;
      ++kept;
    }
    // With nothing kept, the index below would be one past the last cluster.
    if (kept == 0) return "…";
    return "…" + text.substr(clusters[clusters.size() - kept].start);
  }
  // A wide character that would overshoot is left out: three two-column characters at width 4 keep
  // just the first, and the result takes 3 columns.
  while (kept < clusters.size() && used + clusters[kept].width <= room) {
    used += clusters[kept].width;
    ++kept;
  }
  if (kept == 0) return "…";
  return text.substr(0, clusters[kept - 1].start + clusters[kept - 1].length) + "…";
}

std::string ByteCountText(unsigned long long bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // TiB is the last unit, so larger counts simply grow in TiB. 1536 is divided once and printed as
  // "1.5 KiB".
  while (value >= 1024.0 && unit + 1 < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

}  // namespace vxcli
