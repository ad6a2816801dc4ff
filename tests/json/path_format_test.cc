/*
 * Pins the two text layouts of JSON: Ugly, which works on raw text, and Pretty, which lays out a
 * parsed document. Table cases run with default options through PrettyOf, while single tests cover
 * the edge of the line width and changed options. Whole output strings are compared, so the
 * newline that ends a non-empty pretty text counts too.
 */
#include "kiv/json/path_format.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::json {
namespace {

std::string PrettyOf(std::string text, const PrettyOptions& options = {}) {
  Document doc = Document::Parse(std::move(text));
  return Pretty(doc.root(), options);
}

TEST(CompactTest, RemovesBlanksOutsideStringsOnly) {
  EXPECT_EQ(Ugly(" {\n\t\"a b\" : [ 1 , \"x \\\" y\" ] }\r\n"), R"({"a b":[1,"x \" y"]})");
  EXPECT_EQ(Ugly(""), "");
  // An escaped backslash ends before the closing quote, so the blank after it goes.
  EXPECT_EQ(Ugly(R"(["\\" , 2])"), R"(["\\",2])");
}

struct LayoutCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores and
  // must differ from case to case.
  const char* name;
  std::string input;
  std::string want;
};

class PrettyLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(PrettyLayoutTest, LaysOut) { EXPECT_EQ(PrettyOf(GetParam().input), GetParam().want); }

// 30 numbers of four digits with 29 commas and two brackets make 151 characters, past the 80
// columns even before blanks are added.
std::string NumbersWiderThanALine() {
  std::string text = "[";
  for (int i = 0; i < 30; ++i) text += (i ? "," : "") + std::to_string(1000 + i);
  return text + "]";
}

std::string OneNumberPerLine() {
  std::string text = "[";
  for (int i = 0; i < 30; ++i) text += "\n  " + std::to_string(1000 + i) + (i < 29 ? "," : "");
  return text + "\n]\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrettyLayoutTest,
    testing::Values(
        LayoutCase{"ShortNumbers", "[1,2,3]", "[1, 2, 3]\n"},
        LayoutCase{"OneObjectInArray", R"([{"a":1}])", "[\n  {\n    \"a\": 1\n  }\n]\n"},
        LayoutCase{"WideArray", NumbersWiderThanALine(), OneNumberPerLine()},
        LayoutCase{"NestedArraysOneLine", R"({"a":[[1,2],[],"x"]})",
                   "{\n  \"a\": [[1, 2], [], \"x\"]\n}\n"},
        LayoutCase{"EmptyContainers", R"({"o":{},"a":[]})", "{\n  \"o\": {},\n  \"a\": []\n}\n"},
        LayoutCase{"ScalarsAsWritten", R"({ "n" : 1.0E+2, "s" : "\u00e9\n", "z": null })",
                   "{\n  \"n\": 1.0E+2,\n  \"s\": \"\\u00e9\\n\",\n  \"z\": null\n}\n"},
        LayoutCase{"BareScalar", " 42 ", "42\n"}, LayoutCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The one-line form needs four columns left and must fit in what is left.
TEST(PrettyTest, ArrayFitsTheRestOfTheLine) {
  std::string key(70, 'k');
  // `  "kkk…": ` takes 76 columns; [1, 2] needs 6 more, which is past 80.
  EXPECT_EQ(PrettyOf("{\"" + key + "\":[1,2]}"),
            "{\n  \"" + key + "\": [\n    1,\n    2\n  ]\n}\n");
  // [1] takes 3 of the 4 columns left, yet fewer than four were free before it.
  std::string longer(71, 'k');
  EXPECT_EQ(PrettyOf("{\"" + longer + "\":[1]}"), "{\n  \"" + longer + "\": [\n    1\n  ]\n}\n");
  // A key of 70 letters leaves exactly four columns, the least that allows the one-line form, and
  // [1] needs three.
  EXPECT_EQ(PrettyOf("{\"" + key + "\":[1]}"), "{\n  \"" + key + "\": [1]\n}\n");
}

TEST(PrettyTest, Options) {
  PrettyOptions options;
  options.prefix = "> ";
  options.indent = "\t";
  options.sort_keys = true;
  EXPECT_EQ(PrettyOf(R"({"b":1,"a":[true]})", options),
            "> {\n> \t\"a\": [true],\n> \t\"b\": 1\n> }\n");
  options = {};
  // Five columns pass the minimum of four, but [1, 2] needs six, so the array is broken up.
  options.width = 5;
  EXPECT_EQ(PrettyOf("[1,2]", options), "[\n  1,\n  2\n]\n");
}

}  // namespace
}  // namespace kiv::json
