// QvJson document: the owner of a tree whose top value is always an object,
// with the parse entry point and the text conversion.
#pragma once

#include "json/cursor.h"
#include "json/value.h"

namespace QvJson {

// A document is a handle to its root (container none, value the root), so
// Member on a document reaches the root's members; SetLong and SetString on
// the document itself change nothing. Handles into the tree are valid until
// the document is destroyed or parses again. Not copyable: the root is
// embedded and its members point back at it.
class Document : public Handle {
 public:
  Document() noexcept : Handle(nullptr, &root), root(nullptr) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() override = default;

  // Replaces the root's members by those of `text` (NUL-terminated; none reads
  // as the empty text), which must hold an object at its top; what follows
  // that object's closing brace is not looked at. Returns 1 on success. On 0
  // the root is empty and `error` holds the first error's code, line and
  // column. Each parse starts with a clear `error`.
  int32_t Parse(const WCHAR* text);

  // The root as compact text: no whitespace, members in key order.
  WString ToText() const;

  ValueObject root;
  Error error;  // code 0, line and column -1 while no parse has failed
};

}  // namespace QvJson
