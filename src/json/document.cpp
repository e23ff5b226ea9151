// Document parsing and text conversion.
#include "json/document.h"

namespace QvJson {

int32_t Document::Parse(const WCHAR* text) {
  // Work on a copy, so that the caller's buffer may change or go while the
  // tree is built.
  WString copy = text == nullptr ? WString() : WString(text);
  Cursor cursor(copy.c_str(), copy.size());
  error = Error();
  root.Clear();
  int32_t result = root.Read(cursor);
  if (result == 0) {
    error = cursor.error;
    root.Clear();
  }
  return result;
}

WString Document::ToText() const {
  WString out;
  if (root.Write(out, 0, 0, 4) == 0) return WString();
  return out;
}

}  // namespace QvJson
