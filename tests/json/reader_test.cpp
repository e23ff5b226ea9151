// Parsing: error codes with their line and column, what is accepted, numbers,
// escapes, duplicate keys and the nesting limit.
#include <gtest/gtest.h>

#include "json/qvjson.h"

namespace QvJson {
namespace {

struct ErrorCase {
  const WCHAR* text;
  int32_t code;
  int32_t line;
  int32_t column;
};

void ExpectParseError(const ErrorCase& c) {
  SCOPED_TRACE(::testing::PrintToString(WString(c.text)));
  Document doc;
  doc.Member(TEXT("left over")).SetLong(1);
  EXPECT_EQ(doc.Parse(c.text), 0);
  EXPECT_EQ(doc.error.code, c.code);
  EXPECT_EQ(doc.error.line, c.line);
  EXPECT_EQ(doc.error.column, c.column);
  EXPECT_TRUE(doc.root.members().empty());  // no partial tree survives
}

TEST(JsonReader, ReportsTheFirstErrorWithItsPosition) {
  const ErrorCase cases[] = {
      // The top must be an object, and "{" must not be the last character.
      {TEXT(""), kErrorExpectedObject, 1, 1},
      {TEXT("   "), kErrorExpectedObject, 1, 4},
      {TEXT(" [1]"), kErrorExpectedObject, 1, 2},
      {TEXT("{"), kErrorExpectedObject, 1, 1},
      // Keys.
      {TEXT("{a:1}"), kErrorExpectedString, 1, 2},
      {TEXT("{\""), kErrorExpectedString, 1, 2},
      {TEXT("{ "), kErrorExpectedString, 1, 3},
      {TEXT("{\"a\":1,}"), kErrorExpectedString, 1, 8},
      {TEXT("{\"a\" 1}"), kErrorExpectedColon, 1, 6},
      {TEXT("{\"a\":"), kErrorExpectedColon, 1, 5},
      // Values and separators.
      {TEXT("{\"a\":nul}"), kErrorExpectedValue, 1, 6},
      {TEXT("{\"a\":True}"), kErrorExpectedValue, 1, 6},
      {TEXT("{\"a\": }"), kErrorExpectedValue, 1, 7},
      {TEXT("{\"a\":1.5}"), kErrorExpectedSeparator, 1, 7},
      {TEXT("{\"a\":nullx}"), kErrorExpectedSeparator, 1, 10},
      {TEXT("{\"a\":1 2}"), kErrorExpectedSeparator, 1, 8},
      {TEXT("{\"a\":1"), kErrorExpectedSeparator, 1, 7},
      {TEXT("{\"a\":-"), kErrorMinusAtEnd, 1, 7},
      // Arrays.
      {TEXT("{\"a\":["), kErrorExpectedArray, 1, 6},
      {TEXT("{\"a\":[ "), kErrorExpectedValue, 1, 8},
      {TEXT("{\"a\":[1,]}"), kErrorExpectedValue, 1, 9},
      {TEXT("{\"a\":[1 2]}"), kErrorExpectedSeparator, 1, 9},
      {TEXT("{\"a\":[1}"), kErrorExpectedSeparator, 1, 8},
      // Strings; an inner error is not overwritten by the containers.
      {TEXT("{\"a\":\"abc"), kErrorUnterminatedString, 1, 10},
      {TEXT("{\"a\":\"\\q\"}"), kErrorBadEscape, 1, 8},
      {TEXT("{\"a\":[\"\\q\"]}"), kErrorBadEscape, 1, 9},
      {TEXT("{\"\\U0041\":1}"), kErrorBadEscape, 1, 4},
      {TEXT("{\"a\":\"\\u0000\"}"), kErrorBadEscape, 1, 8},
      {TEXT("{\"a\":\"\\u12G4\"}"), kErrorBadEscape, 1, 8},
      // Escapes cut short by the end of the text.
      {TEXT("{\"a\":\"\\"), kErrorBadEscape, 1, 8},
      {TEXT("{\"a\":\"\\u"), kErrorBadEscape, 1, 8},
      {TEXT("{\"a\":\"\\u004"), kErrorBadEscape, 1, 8},
      // Lines count line feeds only; a carriage return is an ordinary unit.
      {TEXT("{\"a\":1,\n\"b\"x"), kErrorExpectedColon, 2, 4},
      {TEXT("{\r\n\"a\":1,\r\n\r\"b\"x"), kErrorExpectedColon, 3, 5},
      {TEXT("\n\n\n"), kErrorExpectedObject, 4, 1},
  };
  for (const ErrorCase& c : cases) ExpectParseError(c);
}

// The reader never looks past the given length, whatever lies behind it.
TEST(JsonReader, CutShortEscapeStaysInsideTheText) {
  WString buffer = TEXT("{\"a\":\"\\u0041\"}");
  for (size_t length = 7; length <= 11; ++length) {
    SCOPED_TRACE(length);
    std::vector<WCHAR> exact(buffer.begin(), buffer.begin() + length);  // no terminator: ASan sees overreads
    Cursor cursor(exact.data(), exact.size());
    ValueObject root(nullptr);
    EXPECT_EQ(root.Read(cursor), 0);
    EXPECT_EQ(cursor.error.code, kErrorBadEscape);
    EXPECT_EQ(cursor.error.column, 8);
  }
}

TEST(JsonReader, AcceptsAndNormalises) {
  struct Case {
    const WCHAR* text;
    const WCHAR* compact;
  } cases[] = {
      {TEXT("{}"), TEXT("{}")},
      {TEXT("{}\r\n"), TEXT("{}")},
      {TEXT("{\"a\":1} trailing [ text"), TEXT("{\"a\":1}")},
      {TEXT(" \t\r\n{ \"a\" : [ 1 , true , false , null , { } , [ ] , \"\" ] }"),
       TEXT("{\"a\":[1,true,false,null,{},[],\"\"]}")},
      // Numbers: 32-bit, wrapping, leading zeros and a bare minus allowed.
      {TEXT("{\"a\":-}"), TEXT("{\"a\":0}")},
      {TEXT("{\"a\":-12}"), TEXT("{\"a\":-12}")},
      {TEXT("{\"a\":007}"), TEXT("{\"a\":7}")},
      {TEXT("{\"a\":-0}"), TEXT("{\"a\":0}")},
      {TEXT("{\"a\":4294967297}"), TEXT("{\"a\":1}")},
      {TEXT("{\"a\":2147483648}"), TEXT("{\"a\":-2147483648}")},
      {TEXT("{\"a\":-2147483648}"), TEXT("{\"a\":-2147483648}")},
      {TEXT("{\"a\":3577643008}"), TEXT("{\"a\":-717324288}")},
      // Keys: a repeated key keeps the last value; members come out in key order.
      {TEXT("{\"a\":1,\"a\":2}"), TEXT("{\"a\":2}")},
      {TEXT("{\"a\":{\"x\":[1]},\"a\":null}"), TEXT("{\"a\":null}")},
      {TEXT("{\"b\":1,\"a\":2}"), TEXT("{\"a\":2,\"b\":1}")},
      {TEXT("{\"\":1}"), TEXT("{\"\":1}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(WString(c.text)));
    Document doc;
    ASSERT_EQ(doc.Parse(c.text), 1);
    EXPECT_EQ(doc.ToText(), c.compact);
    EXPECT_EQ(doc.error.code, kErrorNone);
    EXPECT_FALSE(doc.error.IsRecorded());
  }
}

TEST(JsonReader, DecodesEscapes) {
  struct Case {
    const WCHAR* text;
    WString decoded;
  } cases[] = {
      {TEXT("{\"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}"), WString(TEXT("\"\\/\b\f\n\r\t"))},
      {TEXT("{\"s\":\"\\u0041\"}"), TEXT("A")},
      {TEXT("{\"s\":\"\\u00e9\\u00E9\"}"), WString(2, WCHAR(0xE9))},
      // Each escape is one unit: a surrogate pair stays two units.
      {TEXT("{\"s\":\"\\ud83d\\ude00\"}"), WString{WCHAR(0xD83D), WCHAR(0xDE00)}},
      // Raw control characters and line breaks are kept as they are.
      {TEXT("{\"s\":\"a\tb\r\nc\x01\"}"), WString(TEXT("a\tb\r\nc\x01"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(WString(c.text)));
    Document doc;
    ASSERT_EQ(doc.Parse(c.text), 1);
    ASSERT_NE(doc.Member(TEXT("s")).GetString(), nullptr);
    EXPECT_EQ(WString(doc.Member(TEXT("s")).GetString()), c.decoded);
  }
}

TEST(JsonReader, EscapedKeysAreDecoded) {
  Document doc;
  ASSERT_EQ(doc.Parse(TEXT("{\"\\u0041\\/b\":5}")), 1);
  EXPECT_EQ(doc.Member(TEXT("A/b")).GetLong(), 5);
}

TEST(JsonReader, ReadsLiteralsAndNesting) {
  Document doc;
  ASSERT_EQ(doc.Parse(TEXT("{\"t\":true,\"f\":false,\"n\":null,\"o\":{\"a\":[[],[{\"x\":1}]]}}")), 1);
  Value* t = doc.root.FindMember(TEXT("t"));
  Value* f = doc.root.FindMember(TEXT("f"));
  ASSERT_TRUE(t != nullptr && f != nullptr);
  EXPECT_EQ(t->kind, kKindBool);
  EXPECT_EQ(static_cast<ValueBool*>(t)->flag, 1);
  EXPECT_EQ(static_cast<ValueBool*>(f)->flag, 0);
  EXPECT_EQ(doc.root.FindMember(TEXT("n"))->kind, kKindNull);

  // Every value knows its container.
  auto* o = static_cast<ValueObject*>(doc.root.FindMember(TEXT("o")));
  EXPECT_EQ(o->container, &doc.root);
  auto* a = static_cast<ValueArray*>(o->FindMember(TEXT("a")));
  EXPECT_EQ(a->container, o);
  ASSERT_EQ(a->elements().size(), 2u);
  auto* inner = static_cast<ValueArray*>(a->elements()[1].get());
  EXPECT_EQ(inner->container, a);
  EXPECT_EQ(inner->elements()[0]->container, inner);
  EXPECT_EQ(Handle(inner, inner->elements()[0].get()).Member(TEXT("x")).GetLong(), 1);
}

TEST(JsonReader, EachParseReplacesTheTreeAndClearsTheError) {
  Document doc;
  ASSERT_EQ(doc.Parse(TEXT("{\"a\":1}")), 1);
  ASSERT_EQ(doc.Parse(TEXT("{\"b\":2}")), 1);
  EXPECT_EQ(doc.ToText(), TEXT("{\"b\":2}"));

  ASSERT_EQ(doc.Parse(TEXT("{\"a\":x}")), 0);
  EXPECT_EQ(doc.error.code, kErrorExpectedValue);
  ASSERT_EQ(doc.Parse(TEXT("{\"c\":3}")), 1);
  EXPECT_EQ(doc.error.code, kErrorNone);
  EXPECT_EQ(doc.error.line, -1);
  EXPECT_EQ(doc.error.column, -1);
  EXPECT_EQ(doc.ToText(), TEXT("{\"c\":3}"));
}

TEST(JsonReader, NoneTextIsTheEmptyText) {
  Document doc;
  EXPECT_EQ(doc.Parse(nullptr), 0);
  EXPECT_EQ(doc.error.code, kErrorExpectedObject);
  EXPECT_EQ(doc.error.line, 1);
  EXPECT_EQ(doc.error.column, 1);
}

// `levels` containers deep, the top object included: objects ({"a":...}) or
// arrays inside the top object ({"a":[[...]]}).
WString Nested(int levels, bool arrays) {
  WString text = TEXT("{\"a\":");
  for (int i = 1; i < levels; ++i) text += arrays ? TEXT("[") : TEXT("{\"a\":");
  text += TEXT("1");
  for (int i = 1; i < levels; ++i) text += arrays ? TEXT("]") : TEXT("}");
  text += TEXT("}");
  return text;
}

TEST(JsonReader, NestingIsLimited) {
  for (bool arrays : {false, true}) {
    SCOPED_TRACE(arrays ? "arrays" : "objects");
    Document doc;
    WString deepest = Nested(kMaxNestingDepth, arrays);
    EXPECT_EQ(doc.Parse(deepest.c_str()), 1);
    EXPECT_EQ(doc.Parse(deepest.c_str()), 1);
    EXPECT_EQ(doc.ToText(), deepest);

    WString too_deep = Nested(kMaxNestingDepth + 1, arrays);
    EXPECT_EQ(doc.Parse(too_deep.c_str()), 0);
    EXPECT_EQ(doc.error.code, kErrorNestingTooDeep);
    EXPECT_EQ(doc.error.line, 1);
    // At the opening bracket of the level past the limit.
    int32_t per_level = arrays ? 1 : 5;
    EXPECT_EQ(doc.error.column, 5 + per_level * (kMaxNestingDepth - 1) + 1);
    EXPECT_TRUE(doc.root.members().empty());
  }
}

// Siblings do not add up: only open containers count.
TEST(JsonReader, NestingCountsOnlyOpenContainers) {
  WString text = TEXT("{\"a\":[");
  for (int i = 0; i < 2 * kMaxNestingDepth; ++i) text += i == 0 ? TEXT("[]") : TEXT(",[]");
  text += TEXT("]}");
  Document doc;
  EXPECT_EQ(doc.Parse(text.c_str()), 1);
}

}  // namespace
}  // namespace QvJson
