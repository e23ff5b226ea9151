// Writing: the compact and pretty layouts, string escaping and numbers.
#include <gtest/gtest.h>

#include <climits>

#include "json/qvjson.h"

namespace QvJson {
namespace {

// Starts from an empty string and also checks that Write reports 1. The indent applies to the
// lines after the first, down to the closing brace; the opening brace is written where the output
// stands.
WString Pretty(const Value& value, int32_t indent = 0, int32_t step = 4) {
  WString out;
  EXPECT_EQ(value.Write(out, 1, indent, step), 1);
  return out;
}

// The root of {"b":[1,2],"a":true}, built through handles and the reader.
class JsonWriterSample : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running on a half-read tree. The source has
  // "b" before "a", so the expected texts show that the writer follows key order and not source
  // order.
  void SetUp() override { ASSERT_EQ(doc_.Parse(TEXT("{\"b\":[1,2],\"a\":true}")), 1); }
  Document doc_;
};

TEST_F(JsonWriterSample, CompactTextHasKeyOrderAndNoWhitespace) {
  EXPECT_EQ(doc_.ToText(), TEXT("{\"a\":true,\"b\":[1,2]}"));
}

TEST_F(JsonWriterSample, PrettyLayout) {
  // Array elements are separated by a comma, a blank and a line break, while object members have
  // no blank after the comma. The array is broken over lines because it has two elements.
  EXPECT_EQ(Pretty(doc_.root), TEXT("{\r\n"
                                    "    \"a\" : true,\r\n"
                                    "    \"b\" : [\r\n"
                                    "        1, \r\n"
                                    "        2\r\n"
                                    "    ]\r\n"
                                    "}"));
}

// Write does not clear its output, which lets nested values append to one string. A caller that
// wants only the new text must pass an empty one.
TEST_F(JsonWriterSample, WriteAppendsBehindWhatTheOutputHeld) {
  WString out = TEXT("prefix ");
  doc_.root.Write(out, 0, 0, 4);
  EXPECT_EQ(out, TEXT("prefix {\"a\":true,\"b\":[1,2]}"));
}

TEST(JsonWriter, PrettyContainers) {
  // With indent 2 and step 3, members start at column 2 + 3 = 5, what they contain at 8, and the
  // closing brace of the root returns to 2.
  struct Case {
    const WCHAR* text;  // parsed; the root is written pretty at indent 2, step 3
    const WCHAR* pretty;
  } cases[] = {
      {TEXT("{}"), TEXT("{\r\n  }")},
      // An array stays on one line with at most one scalar element.
      {TEXT("{\"a\":[7]}"), TEXT("{\r\n     \"a\" : [7]\r\n  }")},
      {TEXT("{\"a\":[]}"), TEXT("{\r\n     \"a\" : []\r\n  }")},
      // A container element breaks the array; an empty object still takes lines.
      {TEXT("{\"a\":[{}]}"), TEXT("{\r\n     \"a\" : [\r\n        {\r\n        }\r\n     ]\r\n  }")},
      {TEXT("{\"a\":[[]]}"), TEXT("{\r\n     \"a\" : [\r\n        []\r\n     ]\r\n  }")},
      {TEXT("{\"a\":{\"b\":null},\"c\":\"x\"}"),
       TEXT("{\r\n     \"a\" : {\r\n        \"b\" : null\r\n     },\r\n     \"c\" : \"x\"\r\n  }")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(WString(c.text)));
    Document doc;
    ASSERT_EQ(doc.Parse(c.text), 1);
    EXPECT_EQ(Pretty(doc.root, 2, 3), c.pretty);
    // The pretty text reads back to the same tree.
    Document again;
    WString pretty = Pretty(doc.root, 2, 3);
    ASSERT_EQ(again.Parse(pretty.c_str()), 1);
    // Compared as compact text, which has sorted keys and no layout, so equal strings mean equal
    // trees.
    EXPECT_EQ(again.ToText(), doc.ToText());
  }
}

TEST(JsonWriter, EscapesStringsAndKeysAlike) {
  struct Case {
    WString text;
    WString written;  // between the quotation marks
  } cases[] = {
      {TEXT("x/y"), TEXT("x\\/y")},
      {TEXT("C:\\a \"b\""), TEXT("C:\\\\a \\\"b\\\"")},
      {WString(TEXT("\b\f\n\r\t")), TEXT("\\b\\f\\n\\r\\t")},
      {WString{0x01, 0x0B, 0x1F}, TEXT("\\u0001\\u000b\\u001f")},
      {WString{0x41, 0x09, 0xE9, 0x0100}, WString(TEXT("A\\t\\u00e9")) + WCHAR(0x0100)},
      {WString{0x7E, 0x7F, 0xA0, 0xFF}, TEXT("~\\u007f\\u00a0\\u00ff")},
      {WString{0x20, 0x0100, 0xD800, 0xFFFF}, WString{0x20, 0x0100, 0xD800, 0xFFFF}},
      {WString(), WString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    WString quoted = TEXT("\"") + c.written + TEXT("\"");
    Document doc;
    // SetString takes a pointer and no length, so the case texts must not contain a NUL.
    doc.Member(TEXT("v")).SetString(c.text.c_str());
    EXPECT_EQ(doc.ToText(), TEXT("{\"v\":") + quoted + TEXT("}"));
    Document keyed;
    // The same text is used as a key, because keys have to go through the same escaping as values.
    keyed.Member(c.text.c_str()).SetLong(0);
    EXPECT_EQ(keyed.ToText(), TEXT("{") + quoted + TEXT(":0}"));
    // What is written reads back to the same text.
    Document again;
    ASSERT_EQ(again.Parse(doc.ToText().c_str()), 1);
    EXPECT_EQ(WString(again.Member(TEXT("v")).GetString()), c.text);
  }
}

TEST(JsonWriter, StringEndsAtItsFirstNul) {
  ValueString text(nullptr);
  // The field is set directly, since a NUL inside the text could not be passed through a plain
  // pointer. The string holds five units, and the writer stops at index 2.
  text.text = WString(TEXT("ab")) + WCHAR(0) + TEXT("cd");
  WString out;
  text.Write(out, 0, 0, 4);
  EXPECT_EQ(out, TEXT("\"ab\""));
}

TEST(JsonWriter, Scalars) {
  // The last number does not fit a signed 32-bit value and wraps: 3577643008 - 4294967296 =
  // -717324288. INT32_MIN is here because its magnitude has no positive counterpart in 32 bits.
  struct Case {
    int32_t number;
    const WCHAR* written;
  } numbers[] = {
      {0, TEXT("0")},
      {-1, TEXT("-1")},
      {7, TEXT("7")},
      {INT32_MAX, TEXT("2147483647")},
      {INT32_MIN, TEXT("-2147483648")},
      {static_cast<int32_t>(3577643008u), TEXT("-717324288")},
  };
  for (const auto& c : numbers) {
    ValueLong value(nullptr);
    value.number = c.number;
    WString out;
    // Written with the pretty flag on, to show that the layout adds nothing around a scalar.
    value.Write(out, 1, 0, 4);
    EXPECT_EQ(out, c.written);
  }

  ValueBool flag(nullptr);
  // Only exactly 1 is written as true. Values such as 2 and -1, which C++ would take as true, are
  // written as false.
  struct {
    int32_t flag;
    const WCHAR* written;
  } flags[] = {{1, TEXT("true")}, {0, TEXT("false")}, {2, TEXT("false")}, {-1, TEXT("false")}};
  for (const auto& c : flags) {
    flag.flag = c.flag;
    WString out;
    flag.Write(out, 0, 0, 4);
    EXPECT_EQ(out, c.written);
  }
}

TEST(JsonWriter, EmptyDocumentIsAnEmptyObject) {
  Document doc;
  // The compact form puts nothing between the braces, whereas the pretty form of an empty object
  // breaks the line.
  EXPECT_EQ(doc.ToText(), TEXT("{}"));
}

}  // namespace
}  // namespace QvJson
