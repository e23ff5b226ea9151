// Reads the few elements the fleet commands need from an S3 answer's XML:
// the texts of elements by name, entities decoded. S3 answers are flat and
// carry no attributes on these elements, so no full parser is needed.
#pragma once

#include <string>
#include <vector>

namespace vxs3 {

// Texts of every <name>...</name> in order; nested markup is kept as it is.
std::vector<std::string> TagTexts(const std::string& xml, const std::string& name);
// The first one's text, decoded; empty when there is none.
std::string FirstTagText(const std::string& xml, const std::string& name);
// &amp; &lt; &gt; &quot; &apos; and numeric references.
std::string DecodeXmlText(const std::string& text);

}  // namespace vxs3
