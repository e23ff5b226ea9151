/*
 * Cuts element texts out of an XML string by plain substring search and turns entities into UTF-8
 * bytes. TagTexts returns the raw texts, FirstTagText decodes the first of them, and a caller of
 * TagTexts runs DecodeXmlText itself where it needs to. No function reports malformed input.
 */
#include "xml_text.h"

#include <cstdlib>

namespace vxs3 {

// The name must match exactly, case included. An element without its closing tag ends the search,
// and the texts found before it are still returned.
std::vector<std::string> TagTexts(const std::string& xml, const std::string& name) {
  std::vector<std::string> texts;
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  size_t position = 0;
  for (;;) {
    size_t start = xml.find(open, position);
    if (start == std::string::npos) break;
    start += open.size();
    size_t end = xml.find(close, start);
    if (end == std::string::npos) break;
    texts.push_back(xml.substr(start, end - start));
    position = end + close.size();
  }
  return texts;
}

std::string FirstTagText(const std::string& xml, const std::string& name) {
  std::vector<std::string> texts = TagTexts(xml, name);
  return texts.empty() ? std::string() : DecodeXmlText(texts.front());
}

namespace {

// Picks the length by range: 0xE9 takes two bytes, 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29). A code
// of 0x110000 or more appends nothing.
void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x110000) {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string DecodeXmlText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // Without a later semicolon the rest is copied unchanged, ampersand included.
    size_t end = text.find(';', i);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string entity = text.substr(i + 1, end - i - 1);
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 2 && entity[0] == '#' && (entity[1] == 'x' || entity[1] == 'X'))
      AppendUtf8(out, std::strtoul(entity.c_str() + 2, nullptr, 16));
    else if (entity.size() > 1 && entity[0] == '#')
      AppendUtf8(out, std::strtoul(entity.c_str() + 1, nullptr, 10));
    else
      out += text.substr(i, end - i + 1);
    // The loop's increment then steps past the semicolon, so output is never decoded twice:
    // "&amp;lt;" becomes "&lt;", not "<".
    i = end;
  }
  return out;
}

}  // namespace vxs3
