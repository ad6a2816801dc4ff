// The lenient conversions that every typed accessor applies, and the strict reading of inline
// members.
#include "kiv/json/record.h"

#include <gtest/gtest.h>

#include <kiv/json/convert.h>
#include <kiv/json/document.h>

namespace kiv::json {
namespace {

// One input with the value and the fit it must convert to. The fit tells a reading of the right
// kind from one that was converted and one that failed.
template <class T>
struct ConvertCase {
  const char* json;
  T value;
  Fit fit;
};

// T comes from the case array alone, so convert can be any callable that takes a View and returns
// a Converted<T>.
template <class T, class F>
void Check(const ConvertCase<T>* cases, size_t n, F convert) {
  for (size_t i = 0; i < n; ++i) {
    Document doc = Document::Parse(cases[i].json);
    Converted<T> c = convert(doc.root());
    // The value is compared for failed conversions too, which fixes what a caller gets then, such
    // as 0 for the string abc.
    EXPECT_EQ(c.value, cases[i].value) << cases[i].json;
    EXPECT_EQ(c.fit, cases[i].fit) << cases[i].json;
  }
}

// Numbers are written anew and not copied, so 1.50 gives 1.5 and 1e3 gives 1000. An object fails
// as text yet still yields its raw JSON.
TEST(ConvertTest, Text) {
  const ConvertCase<std::string> cases[] = {
      {R"("a\nb")", "a\nb", Fit::kExact}, {"12", "12", Fit::kCoerced},
      {"1.50", "1.5", Fit::kCoerced},     {"1e3", "1000", Fit::kCoerced},
      {"true", "true", Fit::kCoerced},    {R"({"a": 1})", R"({"a": 1})", Fit::kFailed},
  };
  Check(cases, std::size(cases), ToText);
}

// A fraction is cut to 1 and counts as coerced, while 1e3 is whole and so exact. A quoted 4.2 and
// a quoted abc both give 0, and only the fit tells them apart: the first is coerced, the second
// failed.
TEST(ConvertTest, Int) {
  const ConvertCase<int64_t> cases[] = {
      {"7", 7, Fit::kExact},
      {"1.5", 1, Fit::kCoerced},
      {"1e3", 1000, Fit::kExact},
      {R"("42")", 42, Fit::kCoerced},
      {R"("4.2")", 0, Fit::kCoerced},
      {R"("abc")", 0, Fit::kFailed},
      {"9007199254740993", 9007199254740993, Fit::kExact},  // beyond 2^53: the exact digits
      {"true", 1, Fit::kCoerced},
      {"[]", 0, Fit::kFailed},
  };
  Check(cases, std::size(cases), ToInt);
}

TEST(ConvertTest, Bool) {
  const ConvertCase<bool> cases[] = {
      {"true", true, Fit::kExact},
      {R"("true")", true, Fit::kCoerced},
      {R"("yes")", false, Fit::kFailed},
      {R"("1")", true, Fit::kFailed},  // a reading, but not one of the exact words
      {"2", true, Fit::kCoerced},
      {"0", false, Fit::kCoerced},
      {"{}", false, Fit::kFailed},
  };
  Check(cases, std::size(cases), ToBool);
}

TEST(ConvertTest, FloatAndUint) {
  const ConvertCase<double> floats[] = {
      {"2.5", 2.5, Fit::kExact},
      {R"("2.5")", 2.5, Fit::kCoerced},
      {R"("x")", 0, Fit::kFailed},
  };
  Check(floats, std::size(floats), ToFloat);
  const ConvertCase<uint64_t> uints[] = {
      {"18446744073709551615", UINT64_MAX, Fit::kExact},
      {"-1", UINT64_MAX, Fit::kCoerced},  // two's-complement bit pattern
      {R"("3")", 3, Fit::kCoerced},
  };
  Check(uints, std::size(uints), ToUint);
}

TEST(ConvertTest, PlainDecimalHasNoExponent) {
  // Moving the point seven places left puts six zeros between it and the digits 15.
  EXPECT_EQ(PlainDecimal(1.5e-7), "0.00000015");
  EXPECT_EQ(PlainDecimal(1e21), "1000000000000000000000");
}

// A merged view with two inline forms of its whole value beside one keyed member.
class Merged : public RecordView {
 public:
  using RecordView::RecordView;
  Member<std::string> OfString() const { return GetInline<std::string>(ToText); }
  Member<std::vector<int64_t>> OfInts() const {
    // ToListOf builds a list conversion out of the one for a single element.
    return GetInline<std::vector<int64_t>>(ToListOf<int64_t>(ToInt));
  }
  Member<std::string> ID() const { return GetText("id"); }
};

TEST(InlineMemberTest, ReadsTheWholeValueStrictly) {
  struct Case {
    const char* json;
    // The status wanted from OfString, OfInts and ID in turn. At most one is valid per input, and
    // a null root makes both inline forms null but leaves id missing, as null has no members.
    FieldStatus text, ints, id;
  } cases[] = {
      {R"("m-1")", FieldStatus::kValid, FieldStatus::kMissing, FieldStatus::kMissing},
      {"[1,2]", FieldStatus::kMissing, FieldStatus::kValid, FieldStatus::kMissing},
      {R"({"id":"m"})", FieldStatus::kMissing, FieldStatus::kMissing, FieldStatus::kValid},
      // No coercion: a number is no text, a fraction or a quoted number no integer.
      {"5", FieldStatus::kMissing, FieldStatus::kMissing, FieldStatus::kMissing},
      {"[1.5]", FieldStatus::kMissing, FieldStatus::kMissing, FieldStatus::kMissing},
      {R"(["1"])", FieldStatus::kMissing, FieldStatus::kMissing, FieldStatus::kMissing},
      {"null", FieldStatus::kNull, FieldStatus::kNull, FieldStatus::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Document doc = Document::Parse(c.json);
    Merged m(doc.root());
    EXPECT_EQ(m.OfString().field.status(), c.text);
    EXPECT_EQ(m.OfInts().field.status(), c.ints);
    EXPECT_EQ(m.ID().field.status(), c.id);
    // A failed form is left at its zero value; a filled one keeps the whole value's text.
    if (c.text != FieldStatus::kValid) {
      // The lenient ToText would make "5" out of the number 5. The strict check comes first, so no
      // such half-fitting value may show through.
      EXPECT_EQ(m.OfString().value, "");
    }
    if (c.ints != FieldStatus::kValid) {
      EXPECT_TRUE(m.OfInts().value.empty());
    }
    if (c.ints == FieldStatus::kValid) {
      // Raw gives back the whole root, because an inline form reads the entire value and not one
      // member of it.
      EXPECT_EQ(m.OfInts().field.Raw(), c.json);
    }
  }
  // The temporary Document lives until the whole check ends, so the record over it can still be
  // read. The star takes the value out of the Member.
  EXPECT_EQ(*Merged(Document::Parse(R"("m-1")").root()).OfString(), "m-1");
  // A record made from nothing reports its inline forms as missing and does not fail.
  EXPECT_TRUE(Merged().OfString().field.IsMissing());
}

TEST(InlineMemberTest, StrictReadingByKind) {
  struct Case {
    // The element kind describes the entries of a list or map. It has no say for a scalar: the
    // number 2 fits kInt although its element is kString.
    ValueKind kind, element;
    const char* json;
    bool fits;
  } cases[] = {
      {ValueKind::kString, ValueKind::kString, R"("a")", true},
      {ValueKind::kString, ValueKind::kString, "1", false},
      {ValueKind::kBool, ValueKind::kString, R"("true")", false},
      {ValueKind::kInt, ValueKind::kString, "2", true},
      {ValueKind::kTime, ValueKind::kString, R"("2026-01-02T03:04:05Z")", true},
      {ValueKind::kTime, ValueKind::kString, R"("2026-01-02")", false},
      {ValueKind::kList, ValueKind::kString, R"(["a","b"])", true},
      {ValueKind::kList, ValueKind::kString, R"(["a",1])", false},
      {ValueKind::kList, ValueKind::kRecord, R"([{"a":1},"x",null])", true},
      {ValueKind::kList, ValueKind::kRecord, R"({"a":1})", false},
      {ValueKind::kMap, ValueKind::kInt, R"({"a":1})", true},
      {ValueKind::kRecord, ValueKind::kString, R"("x")", true},
  };
  // A list fails as a whole when one entry does not fit, as with ["a",1]. Record entries are not
  // held to a shape, so a string and a null pass among them, yet the list itself must be an array.
  // A time needs its clock part, and a bare date is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadsStrictly(c.kind, c.element, Document::Parse(c.json).root()), c.fits);
  }
}

}  // namespace
}  // namespace kiv::json
