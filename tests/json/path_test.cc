/*
 * Runs path expressions through Get and compares the raw JSON text each one selects. Most of the
 * cases are tables of path and wanted text over the one document kPeople, split by feature: keys,
 * wildcards, queries, modifiers, multipaths and malformed paths. The single tests after them cover
 * what a table can't show: kinds and decoded strings, how long a result lives, modifier arguments,
 * very deep input and the escaping of keys.
 */
#include "kiv/json/path.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::json {
namespace {

// A reply shaped like the ones the transform flags see.
constexpr std::string_view kPeople = R"({
  "name": {"first": "Tom", "last": "Anderson"},
  "age": 37,
  "weight": 1.50e2,
  "children": ["Sara", "Alex", "Jack"],
  "fav.movie": "Deer Hunter",
  "a*b": 1,
  "clé": "unicode key",
  "esc\u0061ped": "escaped key",
  "friends": [
    {"first": "Dale", "last": "Murphy", "age": 44, "nets": ["ig", "fb", "tw"]},
    {"first": "Roger", "last": "Craig", "age": 68, "nets": ["fb", "tw"]},
    {"first": "Jane", "last": "Murphy", "age": 47, "nets": ["ig", "tw"]}
  ],
  "dup": 1, "dup": 2,
  "empty": [],
  "nothing": null,
  "yes": true,
  "no": false
})";

struct Case {
  std::string_view path;
  std::string_view want;  // raw text; empty means nothing is selected
};

// googletest finds this overload by the argument's type and prints a failing case as its path
// instead of as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.path; }

class PathTableTest : public testing::TestWithParam<Case> {};

TEST_P(PathTableTest, SelectsRawText) {
  Document doc = Document::Parse(std::string(kPeople));
  PathResult r = Get(doc.root(), GetParam().path);
  EXPECT_EQ(r.RawJSON(), GetParam().want) << "path: " << GetParam().path;
  // Existence is derived from want, so a selected value must have non-empty raw text: a JSON null
  // is written as null, and an empty want means a missing value.
  EXPECT_EQ(r.exists(), !GetParam().want.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PathTableTest,
    testing::Values(Case{"age", "37"}, Case{"weight", "1.50e2"},  // numbers as written
                    Case{"name.last", R"("Anderson")"},
                    Case{"name", R"({"first": "Tom", "last": "Anderson"})"},
                    Case{"children.1", R"("Alex")"}, Case{"children.3", ""},
                    Case{"children.-1", ""}, Case{"missing", ""}, Case{"name.first.x", ""},
                    Case{"age.0", ""}, Case{"fav\\.movie", R"("Deer Hunter")"},
                    Case{"fav.movie", ""}, Case{"a\\*b", "1"}, Case{"clé", R"("unicode key")"},
                    Case{"escaped", R"("escaped key")"}, Case{"dup", "1"}, Case{"nothing", "null"},
                    Case{"no", "false"}, Case{"name|last", R"("Anderson")"}));

// A wildcard takes the first member that matches in document order and no others: a* stops at age
// although a*b matches too, and name.* gives only the first name.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, PathTableTest,
    testing::Values(Case{"chi*", R"(["Sara", "Alex", "Jack"])"}, Case{"c?ildren.0", R"("Sara")"},
                    Case{"cl?", R"("unicode key")"},  // ? is one character, not one byte
                    Case{"name.*", R"("Tom")"}, Case{"zz*", ""}, Case{"a*", "37"},
                    Case{"*.last", R"("Anderson")"}));

// A closing # counts an array, while # followed by a step collects that step from each element and
// skips elements without it, so friends.#.missing is an empty array and not a missing value.
// #(...) picks the first match and #(...)# all of them, which is why Nobody gives nothing in one
// form and [] in the other. A pipe ends the collecting: friends.#.first|1 indexes the collected
// names and gives Roger. An inner query that collects nothing counts as no match, as with xx.
INSTANTIATE_TEST_SUITE_P(
    CountsAndQueries, PathTableTest,
    testing::Values(
        Case{"children.#", "3"}, Case{"empty.#", "0"}, Case{"name.#", ""},
        Case{"friends.#.first", R"(["Dale","Roger","Jane"])"}, Case{"friends.#.nets.#", "[3,2,2]"},
        Case{"friends.#.missing", "[]"}, Case{"friends.#.first|1", R"("Roger")"},
        Case{R"(friends.#(last=="Murphy").first)", R"("Dale")"},
        Case{R"(friends.#(last=="Murphy")#.first)", R"(["Dale","Jane"])"},
        Case{R"(friends.#(last=="Murphy")#|#)", "2"},
        Case{R"(friends.#(last=="Nobody").first)", ""}, Case{R"(friends.#(last=="Nobody")#)", "[]"},
        Case{"friends.#(age>45)#.first", R"(["Roger","Jane"])"},
        Case{"friends.#(age>=47)#.first", R"(["Roger","Jane"])"},
        Case{"friends.#(age<47)#.first", R"(["Dale"])"},
        Case{"friends.#(age<=47)#.first", R"(["Dale","Jane"])"},
        Case{"friends.#(age!=44)#.first", R"(["Roger","Jane"])"},
        Case{"friends.#(age = 68).first", R"("Roger")"},
        Case{R"(friends.#(first%"J*").last)", R"("Murphy")"},
        Case{R"(friends.#(first!%"*a*")#.first)", R"(["Roger"])"},
        Case{R"(friends.#(nets.#(=="fb"))#.first)", R"(["Dale","Roger"])"},
        Case{R"(friends.#(nets.#(=="xx")#)#.first)", "[]"},
        Case{R"(children.#(=="Jack"))", R"("Jack")"},
        Case{R"(children.#(%"?a*")#)", R"(["Sara","Jack"])"},
        Case{"friends.#(nets)#.first", R"(["Dale","Roger","Jane"])"},
        Case{R"(friends.#(age=="44")#)", "[]"},  // a string never equals a number
        Case{"friends.#(age==)", ""}, Case{"friends.#(age==bare)", ""}, Case{"name.#(first)", ""}));

// Rebuilt containers are joined by bare commas but keep each member's own text, so a reversed name
// still has the blank after its colon. A scalar passes through @reverse unchanged and has no keys,
// which gives [], whereas a missing value stays missing under any modifier tried here. The pipe
// before @flatten hands it the collected array of three lists. @dig gathers matches from every
// depth in document order, so Tom comes before the friends.
INSTANTIATE_TEST_SUITE_P(
    Modifiers, PathTableTest,
    testing::Values(Case{"children|@reverse", R"(["Jack","Alex","Sara"])"},
                    Case{"children.@reverse.0", R"("Jack")"},
                    Case{"name.@reverse", R"({"last": "Anderson","first": "Tom"})"},
                    Case{"age.@reverse", "37"},
                    Case{"name.@ugly", R"({"first":"Tom","last":"Anderson"})"},
                    Case{"name.@this", R"({"first": "Tom", "last": "Anderson"})"},
                    Case{"name.@keys", R"(["first","last"])"}, Case{"age.@keys", "[]"},
                    Case{"name.@values", R"(["Tom","Anderson"])"},
                    Case{"friends.#.nets|@flatten", R"(["ig","fb","tw","fb","tw","ig","tw"])"},
                    Case{"name.@tostr", R"("{\"first\": \"Tom\", \"last\": \"Anderson\"}")"},
                    Case{"name.@tostr.@fromstr.last", R"("Anderson")"}, Case{"age.@fromstr", ""},
                    Case{"name.@valid.first", R"("Tom")"}, Case{"@dig:nets.#.#", "[3,2,2]"},
                    Case{"@dig:first", R"(["Tom","Dale","Roger","Jane"])"},
                    Case{"missing.@this", ""}, Case{"missing.@keys", ""}, Case{"@nosuch", ""},
                    Case{"children.@reverse|#", "3"}));

// A part that selects nothing is left out, so [age,missing] has one element. In an object form a
// part without a name takes its last step as key, unescaped: name.first becomes first, and
// fav\.movie becomes fav.movie. An exclamation mark starts a JSON literal that later steps can
// enter: in !{"a":[1,2]}.a.1 they reach 2.
INSTANTIATE_TEST_SUITE_P(
    MultipathsAndLiterals, PathTableTest,
    testing::Values(Case{"[age,name.first]", R"([37,"Tom"])"}, Case{"[age,missing]", "[37]"},
                    Case{"{age,name.first}", R"({"age":37,"first":"Tom"})"},
                    Case{R"({"years":age,"kids":children.#})", R"({"years":37,"kids":3})"},
                    Case{R"({name.first,"murphys":friends.#(last=="Murphy")#.first})",
                         R"({"first":"Tom","murphys":["Dale","Jane"]})"},
                    Case{"name.{first}", R"({"first":"Tom"})"},
                    Case{"[age,name.first].1", R"("Tom")"},
                    Case{"{fav\\.movie}", R"({"fav.movie":"Deer Hunter"})"}, Case{"[]", "[]"},
                    Case{"!true", "true"}, Case{R"(!"text")", R"("text")"},
                    Case{"!-1.5e3", "-1.5e3"}, Case{R"(!{"a":[1,2]}.a.1)", "2"},
                    Case{R"({"kind":!"user",age})", R"({"kind":"user","age":37})"},
                    Case{"!nope", ""}));

INSTANTIATE_TEST_SUITE_P(Malformed, PathTableTest,
                         testing::Values(Case{"", ""}, Case{".", ""}, Case{"age.", ""},
                                         Case{"name..first", ""}, Case{"age\\", ""},
                                         Case{"friends.#(age>4", ""}, Case{"[age", ""},
                                         Case{"{age", ""}, Case{"@", ""}, Case{"@pretty:{", ""},
                                         Case{"friends.#(age>40)x", ""}, Case{"[age]x", ""}));

TEST(PathResultTest, KindsAndStrings) {
  Document doc = Document::Parse(R"({"s":"a\nb","n":-0.0,"o":{},"t":true})");
  PathResult s = Get(doc.root(), "s");
  EXPECT_EQ(s.kind(), Kind::kString);
  EXPECT_EQ(s.String(), "a\nb");
  // A number's String is its text as written, so the sign and the fraction of -0.0 survive.
  EXPECT_EQ(Get(doc.root(), "n").String(), "-0.0");
  EXPECT_EQ(Get(doc.root(), "o").kind(), Kind::kObject);
  EXPECT_EQ(Get(doc.root(), "t").kind(), Kind::kTrue);
  PathResult missing = Get(doc.root(), "x");
  EXPECT_FALSE(missing.exists());
  // A missing result reports the same kind as a JSON null, so only exists() tells the two apart.
  EXPECT_EQ(missing.kind(), Kind::kNull);
  EXPECT_FALSE(missing.view().exists());
}

// A constructed result owns its text: values read from it stay valid after the query returns.
TEST(PathResultTest, ConstructedResultOutlivesItsSteps) {
  // Declared outside the block so that the Document is destroyed before the result is read.
  PathResult r;
  {
    Document doc = Document::Parse(R"({"a":[{"b":1},{"b":22}]})");
    // The collecting step builds [1,22] and @reverse turns it into [22,1], a text that stands
    // nowhere in the document.
    r = Get(doc.root(), "a.#.b|@reverse");
  }
  ASSERT_TRUE(r.exists());
  EXPECT_EQ(r.RawJSON(), "[22,1]");
  EXPECT_EQ(r.view()[0].RawJSON(), "22");
}

TEST(PathResultTest, RootScalarsAndEmptyText) {
  Document number = Document::Parse("12.50");
  EXPECT_EQ(Get(number.root(), "@this").RawJSON(), "12.50");
  Document empty = Document::Parse("");
  // Empty text has a root that does not exist, so even @this has nothing to return.
  EXPECT_FALSE(Get(empty.root(), "@this").exists());
  EXPECT_FALSE(Get(empty.root(), "a").exists());
}

TEST(PathModifierTest, Pretty) {
  Document doc = Document::Parse(R"({"b":[1,2],"a":{"c":null}})");
  // Unlike the output of Pretty, the modifier's result has no newline at its end.
  EXPECT_EQ(Get(doc.root(), "@pretty").RawJSON(),
            "{\n  \"b\": [1, 2],\n  \"a\": {\n    \"c\": null\n  }\n}");
  // In this raw string \t is a JSON escape, which becomes a real tab when the argument is read.
  EXPECT_EQ(Get(doc.root(), R"(@pretty:{"sortKeys":true,"indent":"\t"})").RawJSON(),
            "{\n\t\"a\": {\n\t\t\"c\": null\n\t},\n\t\"b\": [1, 2]\n}");
  // A bad argument falls back to the defaults rather than selecting nothing.
  EXPECT_EQ(Get(doc.root(), "b.@pretty:nonsense").RawJSON(), "[1, 2]");
  // Reading into a constructed result indexes its text.
  EXPECT_EQ(Get(doc.root(), "@pretty.a.c").RawJSON(), "null");
}

TEST(PathModifierTest, FlattenJoinGroup) {
  Document doc =
      Document::Parse(R"({"nest":[1,[2,[3,[4]]]],"objs":[{"a":1,"b":2},{"a":3},"skip",{"c":4}],)"
                      R"("cols":{"id":[1,2,3],"name":["x","y"],"note":"not an array"}})");
  View root = doc.root();
  // Without the deep argument one level is opened: the inner list gives up its 2, and [3,[4]]
  // stays whole.
  EXPECT_EQ(Get(root, "nest|@flatten").RawJSON(), "[1,2,[3,[4]]]");
  EXPECT_EQ(Get(root, R"(nest|@flatten:{"deep":true})").RawJSON(), "[1,2,3,4]");
  // For a repeated key the last value wins but the first position stays, so a is 3 and still comes
  // before b. The string among the objects is passed over.
  EXPECT_EQ(Get(root, "objs|@join").RawJSON(), R"({"a":3,"b":2,"c":4})");
  // With preserve no member is merged, so both values of a appear, in order.
  EXPECT_EQ(Get(root, R"(objs|@join:{"preserve":true})").RawJSON(), R"({"a":1,"b":2,"a":3,"c":4})");
  // Row i takes entry i of every array column. The longest column, id, sets three rows, and the
  // third lacks a name because that column has only two entries. A column that is no array is left
  // out.
  EXPECT_EQ(Get(root, "cols|@group").RawJSON(),
            R"([{"id":1,"name":"x"},{"id":2,"name":"y"},{"id":3}])");
  EXPECT_FALSE(Get(root, "nest|@group").exists());
}

TEST(PathModifierTest, ValidRejectsWhatTheLenientParserKeeps) {
  Document bad = Document::Parse(R"({"a":1} trailing)");
  EXPECT_FALSE(Get(bad.root(), "@valid").exists());
  EXPECT_EQ(Get(bad.root(), "a").RawJSON(), "1");
  // Decoded, s lacks its closing brace and so is refused, while t is valid JSON with blanks around
  // it, which are trimmed.
  Document text = Document::Parse(R"({"s":"{\"x\":[1,2]","t":" [1, 2] "})");
  EXPECT_FALSE(Get(text.root(), "s.@fromstr").exists());
  EXPECT_EQ(Get(text.root(), "t.@fromstr").RawJSON(), "[1, 2]");
}

// Deeply nested input must neither crash the layout nor the deep modifiers.
TEST(PathModifierTest, DeepNestingIsSafe) {
  std::string deep = std::string(100000, '[') + "1" + std::string(100000, ']');
  Document doc = Document::Parse(deep);
  // The deep form strips all 100000 levels and wraps what remains, the single 1, in one array.
  EXPECT_EQ(Get(doc.root(), R"(@flatten:{"deep":true})").RawJSON(), "[1]");
  // Nesting beyond the checker's limit is not valid.
  EXPECT_FALSE(Get(doc.root(), "@valid").exists());
  PathResult pretty = Get(doc.root(), "@pretty");
  EXPECT_TRUE(pretty.exists());
}

// A path walks its steps without a native call per step, and a path nested too deep selects
// nothing instead of exhausting the stack.
TEST(PathTest, LongAndDeeplyNestedPaths) {
  const size_t levels = 50000;
  std::string text, path;
  for (size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "7";
  text.append(levels, '}');
  // Joins 50000 steps with dots, one for each object level built above.
  for (size_t i = 0; i < levels; ++i) path += i == 0 ? "a" : ".a";
  Document doc = Document::Parse(text);
  EXPECT_EQ(Get(doc.root(), path).RawJSON(), "7");

  Document small = Document::Parse(R"({"a":7})");
  // Wraps the key in depth array multipaths: nested(2) is [[a]], which selects [[7]] here.
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + "a" + std::string(depth, ']');
  };
  // 99 multipaths around "a" are 100 levels of evaluation: the deepest allowed.
  EXPECT_EQ(Get(small.root(), nested(99)).RawJSON(),
            std::string(99, '[') + "7" + std::string(99, ']'));
  // With 100 multipaths the innermost still runs, at level 100, but the a inside it would be level
  // 101 and selects nothing. It is dropped like any missing part, which leaves an empty array in
  // the middle.
  EXPECT_EQ(Get(small.root(), nested(100)).RawJSON(),
            std::string(99, '[') + "[]" + std::string(99, ']'));
  for (const std::string& deep :
       {nested(100000), std::string(20000, '{') + "a" + std::string(20000, '}'), [] {
          // Builds 50000 queries, each nested in the condition of the one before, so that depth
          // through conditions is covered as well as depth through brackets.
          std::string q;
          for (int i = 0; i < 50000; ++i) q += "#(";
          q += "a";
          for (int i = 0; i < 50000; ++i) q += ")";
          return q;
        }()}) {
    (void)Get(small.root(), deep);  // returns at all
  }
}

TEST(EscapePathKeyTest, EscapedKeyNamesExactlyThatMember) {
  std::string key = R"(a.b|c#d@e*f:g?h\i)";
  EXPECT_EQ(EscapePathKey(key), R"(a\.b\|c\#d\@e\*f\:g\?h\\i)");
  // The JSON text doubles the backslash that the key holds once. The second member, a with b
  // inside, is there to be found by a path that takes the escaped dot for a step.
  std::string text = "{" + std::string(R"("a.b|c#d@e*f:g?h\\i")") + ":7,\"a\":{\"b\":8}}";
  Document doc = Document::Parse(text);
  EXPECT_EQ(Get(doc.root(), EscapePathKey(key)).RawJSON(), "7");
  // Escaped, @this is an ordinary key that the document lacks. Unescaped it would select the whole
  // root.
  EXPECT_EQ(Get(doc.root(), EscapePathKey("@this")).RawJSON(), "");
  Document odd = Document::Parse(R"({"!x":1,"[y]":2,"{z}":3})");
  // These characters have a meaning at the start of a step, where they open a literal or a
  // multipath. Only the first pair names its type, and the braced ones after it take theirs from
  // it.
  for (auto [key, want] : {std::pair{"!x", "1"}, {"[y]", "2"}, {"{z}", "3"}}) {
    EXPECT_EQ(Get(odd.root(), EscapePathKey(key)).RawJSON(), want) << key;
  }
}

}  // namespace
}  // namespace kiv::json
