// The lenient conversions that every typed accessor applies.
#include <gtest/gtest.h>

#include "json/convert.h"
#include "json/document.h"

namespace json {
namespace {

template <class T>
struct ConvertCase {
  const char* json;
  T value;
  Fit fit;
};

template <class T, class F>
void Check(const ConvertCase<T>* cases, size_t n, F convert) {
  for (size_t i = 0; i < n; ++i) {
    Document doc = Document::Parse(cases[i].json);
    Converted<T> c = convert(doc.root());
    EXPECT_EQ(c.value, cases[i].value) << cases[i].json;
    EXPECT_EQ(c.fit, cases[i].fit) << cases[i].json;
  }
}

TEST(ConvertTest, Text) {
  const ConvertCase<std::string> cases[] = {
      {R"("a\nb")", "a\nb", Fit::kExact}, {"12", "12", Fit::kCoerced},
      {"1.50", "1.5", Fit::kCoerced},     {"1e3", "1000", Fit::kCoerced},
      {"true", "true", Fit::kCoerced},    {R"({"a": 1})", R"({"a": 1})", Fit::kFailed},
  };
  Check(cases, std::size(cases), ToText);
}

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
  EXPECT_EQ(PlainDecimal(1.5e-7), "0.00000015");
  EXPECT_EQ(PlainDecimal(1e21), "1000000000000000000000");
}

}  // namespace
}  // namespace json
