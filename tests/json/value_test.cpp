// Member-on-access, Retype, getters and setters, key order and array growth.
#include <gtest/gtest.h>

#include "json/qvjson.h"

namespace QvJson {
namespace {

// Returns the keys in the order members() visits them, so one comparison checks which keys exist
// and how they are sorted.
std::vector<WString> KeysOf(const ValueObject& object) {
  std::vector<WString> keys;
  for (const auto& entry : object.members()) keys.push_back(entry.first);
  return keys;
}

TEST(JsonMember, MissingMemberIsInsertedAsNullAndFoundAgain) {
  // A lookup of an absent key has to leave an entry behind: the handle needs a real value and the
  // container holding it, because a later replacement is made through that container.
  Document doc;
  Handle upload = doc.Member(TEXT("upload"));
  ASSERT_NE(upload.value, nullptr);
  EXPECT_EQ(upload.value->kind, kKindNull);
  EXPECT_EQ(upload.container, &doc.root);
  EXPECT_EQ(doc.root.members().size(), 1u);

  // An equal pointer rules out that the second call replaced the null, and an unchanged size rules
  // out a duplicate entry.
  Handle again = doc.Member(TEXT("upload"));
  EXPECT_EQ(again.value, upload.value);
  EXPECT_EQ(doc.root.members().size(), 1u);
}

TEST(JsonMember, NullMemberBecomesObjectInItsOwnEntry) {
  Document doc;
  doc.Member(TEXT("c"));
  doc.Member(TEXT("b"));
  doc.Member(TEXT("a"));
  // The key lies between two others, so the check of the key order below also shows that its
  // neighbours survive the replacement.
  Handle b = doc.Member(TEXT("b"));

  // A null cannot hold members, so this call first puts an object in the entry of "b" and then
  // inserts "x" as null. The old null is gone after that, and b.value is rewritten to the object;
  // a raw pointer taken before the call would be stale.
  Handle x = b.Member(TEXT("x"));
  ASSERT_NE(b.value, nullptr);
  EXPECT_EQ(b.value->kind, kKindObject);
  EXPECT_EQ(doc.root.FindMember(TEXT("b")), b.value);
  EXPECT_EQ(KeysOf(doc.root), (std::vector<WString>{TEXT("a"), TEXT("b"), TEXT("c")}));
  EXPECT_EQ(x.container, b.value);

  // The handle was updated, so later calls reach the same new object.
  b.Member(TEXT("y"));
  // The cast depends on b.value now being an object, which the kind check above establishes.
  EXPECT_EQ(KeysOf(*static_cast<ValueObject*>(b.value)), (std::vector<WString>{TEXT("x"), TEXT("y")}));
  EXPECT_EQ(doc.ToText(), TEXT("{\"a\":null,\"b\":{\"x\":null,\"y\":null},\"c\":null}"));
}

TEST(JsonMember, ChainedAccessBuildsNestedObjects) {
  Document doc;
  // The first call inserts "upload" as null, the second turns it into an object holding a null
  // "level", and SetLong replaces that null by 3.
  doc.Member(TEXT("upload")).Member(TEXT("level")).SetLong(3);
  // Starting again from the document must find the object made above and add to it. The text shows
  // "file" before "level" because keys are sorted, not kept in the order of insertion.
  doc.Member(TEXT("upload")).Member(TEXT("file")).SetString(TEXT("x.exe"));
  EXPECT_EQ(doc.ToText(), TEXT("{\"upload\":{\"file\":\"x.exe\",\"level\":3}}"));
}

TEST(JsonMember, ArrayElementBecomesObjectInItsSlot) {
  Document doc;
  ASSERT_EQ(doc.Parse(TEXT("{\"a\":[1,2,3]}")), 1);
  auto* array = static_cast<ValueArray*>(doc.root.FindMember(TEXT("a")));
  // A handle can be put together by hand from an array and one of its elements. The element is the
  // number 2, so Member has to replace it in slot 1 while 1 and 3 keep their places.
  Handle second(array, array->elements()[1].get());
  second.Member(TEXT("k")).SetLong(9);
  EXPECT_EQ(doc.ToText(), TEXT("{\"a\":[1,{\"k\":9},3]}"));
}

TEST(JsonMember, YieldsNullHandleWhereNothingCanBeMade) {
  // Both values live on the stack and belong to no container, so nothing may replace or delete
  // them. To turn a non-object into an object Member needs a container that really holds it, and
  // none of the three cases offers one.
  ValueLong loose(nullptr);
  loose.number = 4;
  ValueObject other(nullptr);

  struct Case {
    const char* name;
    Handle handle;
  } cases[] = {
      {"null handle", NullHandle},
      {"non-object without container", Handle(nullptr, &loose)},
      {"container that does not hold the value", Handle(&other, &loose)},
  };
  // Taken by reference, because Member changes the handle it is called on and the third case is
  // inspected again after the loop.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle result = c.handle.Member(TEXT("k"));
    EXPECT_EQ(result.container, nullptr);
    EXPECT_EQ(result.value, nullptr);
  }
  // A value that is not in the container is left alone; the handle loses it.
  EXPECT_EQ(cases[2].handle.value, nullptr);
  // The number is intact and nothing was inserted in the other object, so the failed call neither
  // converted the value nor adopted it.
  EXPECT_EQ(loose.number, 4);
  EXPECT_TRUE(other.members().empty());
}

TEST(JsonMember, NoneKeyIsTheEmptyKey) {
  Document doc;
  // A null key pointer is treated as a key of length zero, so the member is written with an empty
  // name instead of being refused.
  doc.Member(nullptr).SetLong(1);
  EXPECT_EQ(doc.ToText(), TEXT("{\"\":1}"));
}

// A value is a handle to itself; replacing it from its own operations must not
// touch the destroyed value (the sanitizer build catches that).
TEST(JsonMember, OperationsCalledOnTheValueBeingReplaced) {
  Document doc;
  // This raw pointer is good for one call only: Member on the null replaces it by an object and
  // destroys the value it was called on. From then on the test goes through the document or the
  // returned handle.
  Value* member = doc.Member(TEXT("m")).value;
  Handle inner = member->Member(TEXT("k"));
  ASSERT_NE(inner.value, nullptr);
  EXPECT_EQ(doc.ToText(), TEXT("{\"m\":{\"k\":null}}"));

  // The value is an object at this point, so SetLong drops it together with its member "k". The
  // SetString below then replaces the long in the same way, each time from inside the value that
  // goes away.
  doc.Member(TEXT("m")).value->SetLong(5);
  EXPECT_EQ(doc.ToText(), TEXT("{\"m\":5}"));
  doc.Member(TEXT("m")).value->SetString(TEXT("s"));
  EXPECT_EQ(doc.ToText(), TEXT("{\"m\":\"s\"}"));
}

TEST(JsonAccess, GettersAnswerTheirDefaultForOtherKinds) {
  Document doc;
  // One member for each kind of answer: a long, a string, and two kinds that have neither a number
  // nor a text.
  ASSERT_EQ(doc.Parse(TEXT("{\"l\":-7,\"s\":\"txt\",\"n\":null,\"o\":{}}")), 1);
  EXPECT_EQ(doc.Member(TEXT("l")).GetLong(), -7);
  // Getters do not convert: the long -7 has no text and answers null, and the string "txt" reads
  // as 0. A caller cannot tell a stored 0 from a member of another kind by GetLong alone.
  EXPECT_EQ(doc.Member(TEXT("l")).GetString(), nullptr);
  EXPECT_EQ(WString(doc.Member(TEXT("s")).GetString()), TEXT("txt"));
  EXPECT_EQ(doc.Member(TEXT("s")).GetLong(), 0);
  for (const WCHAR* key : {TEXT("n"), TEXT("o")}) {
    EXPECT_EQ(doc.Member(key).GetLong(), 0);
    EXPECT_EQ(doc.Member(key).GetString(), nullptr);
  }
  // The null handle has no value to look at, yet it answers the same defaults, so the end of a
  // failed Member chain can be read without a test.
  EXPECT_EQ(NullHandle.GetLong(), 0);
  EXPECT_EQ(NullHandle.GetString(), nullptr);
  EXPECT_EQ(doc.GetString(), nullptr);  // the root is an object
}

TEST(JsonAccess, SettersOnTheDocumentChangeNothing) {
  Document doc;
  doc.Member(TEXT("a")).SetLong(1);
  // The document is a handle to its own root. The root has no container in which a replacement
  // could be stored, so both setters leave it an object and its members stay.
  doc.SetLong(5);
  doc.SetString(TEXT("x"));
  EXPECT_EQ(doc.value, &doc.root);
  EXPECT_EQ(doc.ToText(), TEXT("{\"a\":1}"));
}

TEST(JsonAccess, SettersReplaceInPlaceOrKeepTheValue) {
  Document doc;
  doc.Member(TEXT("a")).SetLong(1);
  doc.Member(TEXT("z")).SetLong(2);
  Handle a = doc.Member(TEXT("a"));
  // Kept only to compare addresses; once SetString has replaced the value below, this pointer must
  // not be used.
  Value* before = a.value;

  a.SetLong(8);  // already a long: same value object, new number
  EXPECT_EQ(a.value, before);
  EXPECT_EQ(a.GetLong(), 8);

  a.SetString(TEXT("text"));  // a long becomes a string in the same entry
  EXPECT_EQ(a.value->kind, kKindString);
  EXPECT_EQ(doc.root.FindMember(TEXT("a")), a.value);
  EXPECT_EQ(KeysOf(doc.root), (std::vector<WString>{TEXT("a"), TEXT("z")}));

  // Null text is stored as an empty string. GetString therefore returns a real pointer here,
  // unlike the null it gives for a value that is not a string.
  a.SetString(nullptr);
  EXPECT_EQ(WString(a.GetString()), WString());

  a.SetLong(-1);
  EXPECT_EQ(doc.ToText(), TEXT("{\"a\":-1,\"z\":2}"));
}

TEST(JsonAccess, SetStringCopiesItsOwnText) {
  Document doc;
  Handle a = doc.Member(TEXT("a"));
  a.SetString(TEXT("same"));
  // The argument points into the very text that is being overwritten, so the new text has to be
  // complete before the old buffer is given up.
  a.SetString(a.GetString());
  EXPECT_EQ(WString(a.GetString()), TEXT("same"));
}

TEST(JsonObject, MembersAreOrderedByCodeUnit) {
  // 'B' is 0x42 and 'a' is 0x61, so capitals come first. A key that is a prefix of another comes
  // before it, which puts the empty key ahead of all.
  struct Case {
    std::vector<WString> added;
    std::vector<WString> visited;
  } cases[] = {
      {{TEXT("b"), TEXT("a"), TEXT("B")}, {TEXT("B"), TEXT("a"), TEXT("b")}},
      {{TEXT("ab"), TEXT("a"), TEXT("")}, {TEXT(""), TEXT("a"), TEXT("ab")}},
      // Units compare as unsigned numbers: 0xE9 after 'z', a surrogate half
      // (0xD800) before 0xFF01, although it encodes a larger code point.
      {{WString(1, WCHAR(0xFF01)), WString(1, WCHAR(0xD800)), WString(1, WCHAR(0xE9)), TEXT("z")},
       {TEXT("z"), WString(1, WCHAR(0xE9)), WString(1, WCHAR(0xD800)), WString(1, WCHAR(0xFF01))}},
  };
  for (const Case& c : cases) {
    Document doc;
    for (const WString& key : c.added) doc.Member(key.c_str());
    EXPECT_EQ(KeysOf(doc.root), c.visited);
  }
}

TEST(JsonObject, InsertUnderAnExistingKeyReplacesTheValue) {
  ValueObject object(nullptr);
  // The value is created without a container; InsertMember sets that link, as the last check of
  // this test shows.
  object.InsertMember(TEXT("a"), CreateValue(kKindLong, nullptr));
  // The returned pointer is the value now stored. Whatever pointed to the value inserted first is
  // stale from here on.
  Value* second = object.InsertMember(TEXT("a"), CreateValue(kKindString, nullptr));
  ASSERT_EQ(object.members().size(), 1u);
  EXPECT_EQ(object.FindMember(TEXT("a")), second);
  EXPECT_EQ(second->container, &object);
}

TEST(JsonRetype, ReplacesOnlyItsOwnChildrenWithRealKinds) {
  ValueObject object(nullptr);
  ValueArray array(nullptr);
  // This pointer and the one to the array element stay good through the refused calls below, and
  // each ends with the first successful Retype to another kind.
  Value* member = object.InsertMember(TEXT("m"), CreateValue(kKindLong, nullptr));
  static_cast<ValueLong*>(member)->number = 42;
  array.AppendElement(CreateValue(kKindNull, nullptr));
  Value* element = array.AppendElement(CreateValue(kKindNull, nullptr));
  ValueNull stranger(nullptr);

  // Same kind: the child itself, payload kept.
  EXPECT_EQ(object.Retype(member, kKindLong), member);
  // The payload 42 would be back at 0 if asking for the same kind made a fresh value.
  EXPECT_EQ(static_cast<ValueLong*>(member)->number, 42);
  // Not a child, or no such kind: none, and the child stays.
  EXPECT_EQ(object.Retype(&stranger, kKindLong), nullptr);
  EXPECT_EQ(array.Retype(&stranger, kKindLong), nullptr);
  // CreateValue makes nothing for 0, 6, 8 or a negative kind, so Retype must find that out before
  // it gives up the child it would replace.
  for (int32_t no_kind : {0, 6, 8, -1}) {
    EXPECT_EQ(object.Retype(member, no_kind), nullptr);
    EXPECT_EQ(array.Retype(element, no_kind), nullptr);
  }
  EXPECT_EQ(object.FindMember(TEXT("m")), member);
  EXPECT_EQ(array.elements()[1].get(), element);

  // The change of kind destroys the old child. The new one sits under the same key with its
  // container set, and only the returned pointer may be used.
  Value* text = object.Retype(member, kKindString);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(object.FindMember(TEXT("m")), text);
  EXPECT_EQ(text->container, &object);

  Value* list = array.Retype(element, kKindArray);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(array.elements()[1].get(), list);
  EXPECT_EQ(list->container, &array);
}

TEST(JsonCreateValue, MakesFreshValuesOfTheKnownKinds) {
  ValueObject parent(nullptr);
  struct Case {
    int32_t kind;
    const WCHAR* text;  // none: no value made
  } cases[] = {
      {kKindNull, TEXT("null")},
      {kKindObject, TEXT("{}")},
      {kKindBool, TEXT("false")},
      {kKindString, TEXT("\"\"")},
      {kKindLong, TEXT("0")},
      {kKindArray, TEXT("[]")},
      {0, nullptr},
      {6, nullptr},
      {8, nullptr},
      {-5, nullptr},
  };
  // Each value made is also a handle to itself, so its value field must point to the new object
  // and its container to the parent passed in. The compact text then shows the starting payload:
  // false, an empty string, 0 or no elements.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::unique_ptr<Value> made = CreateValue(c.kind, &parent);
    if (c.text == nullptr) {
      EXPECT_EQ(made, nullptr);
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->kind, c.kind);
    EXPECT_EQ(made->container, &parent);
    EXPECT_EQ(made->value, made.get());
    WString out;
    made->Write(out, 0, 0, 4);
    EXPECT_EQ(out, c.text);
  }
}

// A reallocation is noticed by comparing the capacity before and after each append. Growing by
// half from 15 slots would reach 100000 in about 22 more steps, so the limit of 40 leaves room for
// a smaller factor but not for a fixed step.
TEST(JsonArray, GrowsByFiveSlotsThenGeometrically) {
  ValueArray array(nullptr);
  std::vector<size_t> capacities;
  size_t reallocations = 0;
  for (int i = 0; i < 100000; ++i) {
    size_t before = array.elements().capacity();
    array.AppendElement(CreateValue(kKindNull, nullptr));
    if (array.elements().capacity() != before) {
      ++reallocations;
      if (capacities.size() < 3) capacities.push_back(array.elements().capacity());
    }
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{5, 10, 15}));
  // A fixed step of five would copy all slots 20000 times over.
  EXPECT_LT(reallocations, 40u);
}

}  // namespace
}  // namespace QvJson
