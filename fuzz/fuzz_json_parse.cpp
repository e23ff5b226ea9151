// Fuzzes the JSON reader and writer: the input is parsed as UTF-16 text (byte
// pairs, little-endian) and again with each byte widened to one unit. A text
// that parses must write text that parses back to the same text, in the
// compact and in the pretty layout; a failed parse must leave an empty root and
// a well-formed error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "json/qvjson.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void ParseAndRoundTrip(const WString& text) {
  QvJson::Document doc;
  if (doc.Parse(text.c_str()) == 0) {
    Check(doc.root.members().empty());
    Check(doc.error.code >= QvJson::kErrorExpectedObject && doc.error.code <= QvJson::kErrorNestingTooDeep &&
          doc.error.code != 2);
    Check(doc.error.line >= 1 && doc.error.column >= 1);
    return;
  }
  WString compact = doc.ToText();

  QvJson::Document again;
  Check(again.Parse(compact.c_str()) == 1);
  Check(again.ToText() == compact);

  WString pretty;
  doc.root.Write(pretty, 1, 0, 4);
  QvJson::Document from_pretty;
  Check(from_pretty.Parse(pretty.c_str()) == 1);
  Check(from_pretty.ToText() == compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WString units;
  units.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<WCHAR>(data[i] | (data[i + 1] << 8)));
  ParseAndRoundTrip(units);

  WString widened(data, data + size);
  ParseAndRoundTrip(widened);
  return 0;
}
