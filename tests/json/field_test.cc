/*
 * Checks how a member read from a document reports its state: missing, null, invalid or valid,
 * along with its raw source text. A small record class exposes the typed getters, and the tests
 * parse a document, wrap its root in that record and inspect the member's value and field.
 * Conversion is lenient between scalars, and a failed conversion keeps the raw text so the caller
 * can still see what arrived.
 */
#include "kiv/json/field.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/json/convert.h>
#include <kiv/json/document.h>
#include <kiv/json/record.h>
#include <kiv/json/type_desc.h>

namespace kiv::json {
namespace {

TEST(FieldTest, FromRawTellsNullFromValue) {
  EXPECT_EQ(Field::FromRaw("null").status(), FieldStatus::kNull);
  // Null is recognised by its exact text: one leading space is enough to make this a valid value.
  EXPECT_EQ(Field::FromRaw(" null").status(), FieldStatus::kValid);
  EXPECT_EQ(Field::FromRaw("5").Raw(), "5");
  EXPECT_EQ(Field().Raw(), "");
  EXPECT_TRUE(Field().IsMissing());
}

// A record with one member of each kind, to read the Field states through.
class Probe : public RecordView {
 public:
  using RecordView::RecordView;
  Member<std::string> Text(std::string_view k) const { return GetText(k); }
  Member<int64_t> Int(std::string_view k) const { return GetInt(k); }
  Member<bool> Bool(std::string_view k) const { return GetBool(k); }
  // Elements pass through ToText, which turns the scalars 1 and true into "1" and "true" but fails
  // on an object.
  Member<std::vector<std::string>> List(std::string_view k) const {
    return GetList<std::string>(k, ToText);
  }
  Member<std::map<std::string, int64_t>> Map(std::string_view k) const {
    return GetMap<int64_t>(k, ToInt);
  }
};

struct StateCase {
  const char* json;
  FieldStatus status;
  const char* raw;
};

TEST(FieldTest, StatesOfAMember) {
  // The raw text is expected even for invalid members, quotes included. The string "42" converts
  // to an integer and is valid, while "abc" is not.
  const StateCase cases[] = {
      {R"({})", FieldStatus::kMissing, ""},
      {R"({"id":null})", FieldStatus::kNull, "null"},
      {R"({"id":"abc"})", FieldStatus::kInvalid, R"("abc")"},
      {R"({"id":{"a":1}})", FieldStatus::kInvalid, R"({"a":1})"},
      {R"({"id":42})", FieldStatus::kValid, "42"},
      {R"({"id":"42"})", FieldStatus::kValid, R"("42")"},  // coerced, still valid
      {R"({"id":1,"id":2})", FieldStatus::kValid, "2"},    // the last duplicate wins
  };
  for (const StateCase& c : cases) {
    Document doc = Document::Parse(c.json);
    Member<int64_t> m = Probe(doc.root()).Int("id");
    EXPECT_EQ(m.field.status(), c.status) << c.json;
    EXPECT_EQ(m.field.Raw(), c.raw) << c.json;
  }
}

TEST(FieldTest, ListsAndMapsFailWholeOnABadElement) {
  // One element that cannot be converted invalidates the whole collection: "bad" starts with a
  // good "a", yet its value must come back empty.
  Document doc = Document::Parse(
      R"({"ok":["a",1,true],"bad":["a",{}],"notlist":"x","m":{"a":1,"b":"2"},"mbad":{"a":[]}})");
  Probe p(doc.root());
  EXPECT_EQ(p.List("ok").value, (std::vector<std::string>{"a", "1", "true"}));
  EXPECT_TRUE(p.List("bad").field.IsInvalid());
  EXPECT_TRUE(p.List("bad").value.empty());
  EXPECT_TRUE(p.List("notlist").field.IsInvalid());
  EXPECT_EQ(p.Map("m").value.at("b"), 2);
  EXPECT_TRUE(p.Map("mbad").field.IsInvalid());
}

TEST(FieldTest, ScalarOfARecordHasNoMembers) {
  // The root is an array, so looking up a name finds nothing, although the object inside has an
  // "id". The record still returns its full text.
  Document doc = Document::Parse(R"([{"id":"x"}])");
  Probe p(doc.root());
  EXPECT_TRUE(p.Text("id").field.IsMissing());
  EXPECT_EQ(p.RawJSON(), R"([{"id":"x"}])");
}

TEST(FieldTest, UndeclaredMembersAreExtraFields) {
  // Both descriptors are static because a member function of the local class below uses kDesc, and
  // a local class cannot use the automatic variables of its enclosing function.
  static constexpr FieldDesc kFields[] = {{"id", "ID", ValueKind::kString, ValueKind::kString,
                                           nullptr, "", false, false, false, false}};
  static constexpr TypeDesc kDesc{"Probe", TypeForm::kRecord, kFields, {}, "", false};
  class WithExtras : public Probe {
   public:
    using Probe::Probe;
    std::map<std::string, Field> Extras() const { return Undeclared(kDesc); }
  };
  Document doc = Document::Parse(R"({"id":"1","five":5,"nothing":null})");
  auto extras = WithExtras(doc.root()).Extras();
  ASSERT_EQ(extras.size(), 2u);
  // An undeclared member has no type to convert to, so even a well-formed 5 is reported as invalid
  // with its text kept; null stays null.
  EXPECT_EQ(extras["five"], Field(FieldStatus::kInvalid, "5"));
  EXPECT_EQ(extras["nothing"], Field(FieldStatus::kNull, "null"));
}

}  // namespace
}  // namespace kiv::json
