// YAML documents through every reader that takes one: a flag value, piped data and a declaration
// file. Valid documents give the same JSON on each; broken ones are refused on each, with the
// reader's line and column.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <kiv/json/packed_traits.h>
#include <kiv/json/scanner.h>
#include <kiv/json/value.h>

#include "apply/canonical.h"
#include "apply/yaml_reader.h"
#include "cli/requestflag/yaml_value.h"
#include "yaml/document.h"
#include "yaml/json_events.h"
#include "yaml/scalar.h"
#include "yaml/text.h"

namespace {

using kiv::requestflag::YamlSource;
using kiv::requestflag::YamlTarget;

struct Valid {
  std::string_view yaml;
  std::string_view json;
};

// Each case exercises one production of the grammar; the JSON is what every path reads.
constexpr Valid kValid[] = {
    // A JSON-like key may take its ":" on the next line inside a flow mapping.
    {"{\"foo\"\n: bar}\n", R"({"foo":"bar"})"},
    {"{\"a\":1}", R"({"a":1})"},
    // A block scalar opened on the document marker may start in column 1.
    {"--- >\nline1\nline2\n", R"("line1 line2\n")"},
    // An empty line inside a quoted scalar is one line break; the indentation before the quote
    // is not content.
    {"e: '\n\n  '\n", R"({"e":"\n"})"},
    {"a: |\n  x\n  y\n", R"({"a":"x\ny\n"})"},
    {"a: |-\n  x\n\nb: |+\n  y\n\nc: end\n", R"({"a":"x","b":"y\n\n","c":"end"})"},
    {"a: >\n  one\n  two\n\n  three\n", R"({"a":"one two\nthree\n"})"},
    {"a: |2\n   x\n", R"({"a":" x\n"})"},
    {R"("a\tb\u00e9\x41\"")", R"("a\tbéA\"")"},
    {"\"a\n  b\n\n  c\"", R"("a b\nc")"},
    {"a: 'it''s'", R"({"a":"it's"})"},
    // Escaped quotes side by side, in a key too, and folding around them.
    {"'k''''k': 'a''''b'", R"({"k''k":"a''b"})"},
    {"a: 'x''''''y'''''", R"({"a":"x'''y''"})"},
    {"a: 'x  \r\n   y''''z \n\n \t w'", R"({"a":"x y''z\nw"})"},
    {"a: x\n  y\n", R"({"a":"x y"})"},
    {"url: http://x/y?a=b#c\n", R"({"url":"http://x/y?a=b#c"})"},
    {"a: b#c # comment\n# another\n", R"({"a":"b#c"})"},
    {"[{a: 1}, {b: [x, y]}]", R"([{"a":1},{"b":["x","y"]}])"},
    {"[a: 1, b]", R"([{"a":1},"b"])"},
    {"{a, b: }", R"({"a":null,"b":null})"},
    {"? a\n: b\n", R"({"a":"b"})"},
    {"a: &x [1]\nb: *x\n", R"({"a":[1],"b":[1]})"},
    {"---\na: 1\n...\n", R"({"a":1})"},
    {"%YAML 1.2\n---\na: 1\n", R"({"a":1})"},
    {"a: !!str 1\nb: '2'\n", R"({"a":"1","b":"2"})"},
    {"a:\nb: ~\n", R"({"a":null,"b":null})"},
    {"a:\n- 1\n- 2\n", R"({"a":[1,2]})"},
    {"- - a\n  - b\n- c\n", R"([["a","b"],"c"])"},
    {"- a: 1\n  b: 2\n", R"([{"a":1,"b":2}])"},
    {"\"a:b\": c\n", R"({"a:b":"c"})"},
    {"a: 1\r\nb: [x,\r\n  y]\r\n", R"({"a":1,"b":["x","y"]})"},
    {"a:\t1\n", R"({"a":1})"},
    // A tab behind a ":" where no explicit key is open, or as text.
    {"a:\t|\n  x\nb:\t>\n  y\n  z\n", R"({"a":"x\n","b":"y z\n"})"},
    {"? a\n: b\nc:\t|\n  x\n", R"({"a":"b","c":"x\n"})"},
    {"a:\t?x\nb:\t:x\nc:\t-x\n", R"({"a":"?x","b":":x","c":"-x"})"},
    {"'k:\t- v': |\n  ? x:\t:\n# ? y:\t:\n", R"({"k:\t- v":"? x:\t:\n"})"},
    // A trailing marker or a document of comments only is no second document.
    {"a: 1\n---\n", R"({"a":1})"},
    {"a: 1\n---\n# note\n", R"({"a":1})"},
    {"{}", "{}"},
};

// Each is not YAML; every path must refuse it.
constexpr std::string_view kBroken[] = {
    "name: \"Helper\nmodel: m1\nsystem: be nice\n",
    "- item1\n- item2\ninvalid: x\n",
    "top1:\n  key1: val1\ntop2\n",
    "foo:\n  bar\ninvalid\n",
    "{a: 1",
    "[a, b",
    "key: [1, 2]]",
    "a:\n\tb: 1\n",
    "a: 'x' 'y'\n",
    "a: b: c\n",
    "a: 1\n a: 2\n",
    "a: |\n  x\n y\n",
    "a:\n  - 1\n  b: 2\n",
    " a: 1\nb: 2\n",
    "key:    - a\n",
    "a: @b\n",
    "a: `b`\n",
    "\"a\\q\"\n",
    "a: &x &y b\n",
    "{a: [}\n",
    "a: 1\n---\nb: 2\n",
    "a: 1\n--- [\n",
    "[*unknown]\n",
    "{a: 1, a: 2}\n",
};

std::string FlagJson(std::string_view yaml, YamlSource source) {
  auto v = kiv::requestflag::DecodeYaml(yaml, YamlTarget::kAny, source);
  if (!v) return "error: " + v.error().message();
  return kiv::json::ToJson(*v).value();
}

std::string DeclarationJson(std::string_view yaml) {
  auto v = kiv::apply::ParseYAML(yaml);
  if (!v) return "error: " + v.error().message();
  return kiv::apply::CanonicalJSON(*v).value();
}

TEST(YamlDocuments, ValidOnesReadAlikeOnEveryPath) {
  for (const Valid& c : kValid) {
    EXPECT_EQ(FlagJson(c.yaml, YamlSource::kFlagValue), c.json) << c.yaml;
    EXPECT_EQ(FlagJson(c.yaml, YamlSource::kDocument), c.json) << c.yaml;
    EXPECT_EQ(DeclarationJson(c.yaml), c.json) << c.yaml;
  }
}

TEST(YamlDocuments, BrokenOnesAreRefusedOnEveryPath) {
  for (std::string_view yaml : kBroken) {
    for (YamlSource source : {YamlSource::kFlagValue, YamlSource::kDocument}) {
      auto v = kiv::requestflag::DecodeYaml(yaml, YamlTarget::kAny, source);
      EXPECT_FALSE(v) << yaml << " read as " << kiv::json::ToJson(*v).value_or("?");
      if (!v) {
        EXPECT_TRUE(v.error().message().starts_with("yaml: line ")) << v.error().message();
      }
    }
    auto fields = kiv::apply::ParseYAMLMap(yaml, "./a.yaml");
    EXPECT_FALSE(fields) << yaml;
    if (!fields) {
      const std::string& m = fields.error().message();
      EXPECT_TRUE(m.starts_with("parsing ./a.yaml: yaml: line ") ||
                  m.starts_with("./a.yaml holds "))
          << m;
    }
  }
}

// The expansion budget counts alias copies only: a large document without aliases reads on every
// path, and one whose aliases multiply is refused on every path.
TEST(YamlDocuments, OnlyAliasCopiesCountAgainstTheBudget) {
  std::string big = "[0";
  for (int i = 0; i < 1200000; ++i) big += ",0";
  big += "]";
  std::string bomb = "[&a0 [x, x, x, x, x, x, x, x, x]";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += ", &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 9; ++k) bomb += ", " + prev;
    bomb += "]";
  }
  bomb += "]";
  struct Case {
    std::string yaml;
    std::string_view error;  // empty: the document reads
  } cases[] = {
      {big, ""},
      {bomb, "aliases expand the document beyond 64 MiB"},
      {"&a [1, *a]", "an alias refers to the node that holds it"},
      {"[*a, &a 1]", "unknown anchor \"a\""},
  };
  for (const Case& c : cases) {
    auto flag = kiv::requestflag::DecodeYaml(c.yaml, YamlTarget::kAny, YamlSource::kDocument);
    auto declaration = kiv::apply::ParseYAML(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(flag) << flag.error().message();
      EXPECT_TRUE(declaration) << declaration.error().message();
      continue;
    }
    ASSERT_FALSE(flag) << c.yaml;
    ASSERT_FALSE(declaration) << c.yaml;
    EXPECT_NE(flag.error().message().find(c.error), std::string::npos) << flag.error().message();
    EXPECT_NE(declaration.error().message().find(c.error), std::string::npos)
        << declaration.error().message();
  }
}

// A text the parser cannot read as it stands is refused at its first fault, with the line and
// column the parser would give, on every path; nothing is replaced or cut short. A wide text is
// read behind its byte-order mark on the document paths only.
TEST(YamlDocuments, TextFaultsAreRefusedWhereTheyStand) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::string_view flag;      // the flag value path's error
    std::string_view document;  // piped data's and declarations'; empty: as for a flag value
  };
  const Case cases[] = {
      {"a: caf\xE9\n", "line 1, column 7: the text holds a byte that is not UTF-8 (0xE9)", {}},
      // Columns count characters, not bytes; a byte-order mark is not counted at all.
      {"\xEF\xBB\xBF\xC3\xA9\xC3\xA9: \xFF",
       "line 1, column 5: the text holds a byte that is not UTF-8 (0xFF)",
       {}},
      {"a: 1\r\nb: 2\rc: \xED\xA0\x80\n",
       "line 3, column 4: the text holds a byte that is not UTF-8 (0xED)",
       {}},
      {"a: \xF4\x90\x80\x80",
       "line 1, column 4: the text holds a byte that is not UTF-8 (0xF4)",
       {}},
      {"a: \xC3", "line 1, column 4: the text holds a byte that is not UTF-8 (0xC3)", {}},
      // The parser never returns from an unknown directive with such a byte behind it.
      {"%A ! tag:x,2000:\xFF\n",
       "line 1, column 17: the text holds a byte that is not UTF-8 (0xFF)",
       {}},
      // A UTF-16 text with its mark is read as such where a document may be wide; an unpaired
      // surrogate in it is refused like a byte that is not UTF-8.
      {"\xFF\xFE"
       "a\0:\0 \0\x00\xD8"
       "b\0"sv,
       "line 1, column 1: the text holds a byte that is not UTF-8 (0xFF)",
       "line 1, column 4: the text holds a character that is not valid UTF-16"},
      // The parser would end the text at a NUL; one before a bad byte is reported first.
      {"a: 1\nb: x\0\xFF"sv,
       "line 2, column 5: the text holds a NUL byte, which YAML does not allow",
       {}},
      {"a\0:\0 \0"
       "1\0"sv,
       "line 1, column 2: the text holds a NUL byte, which YAML does not allow",
       {}},
      {"\xFE\xFF\0a\0:\0 \0\0"sv,
       "line 1, column 1: the text holds a byte that is not UTF-8 (0xFE)",
       "line 1, column 4: the text holds a NUL byte, which YAML does not allow"},
      {"\0\0\xFE\xFF\0\0\0a\0\x11\0\0"sv,
       "line 1, column 1: the text holds a NUL byte, which YAML does not allow",
       "line 1, column 2: the text holds a character that is not valid UTF-32"},
  };
  for (const Case& c : cases) {
    std::string document(c.document.empty() ? c.flag : c.document);
    auto flag = kiv::requestflag::DecodeYaml(c.text, YamlTarget::kAny, YamlSource::kFlagValue);
    EXPECT_EQ(flag ? "read" : flag.error().message(), "yaml: " + std::string(c.flag));
    auto piped = kiv::requestflag::DecodeYaml(c.text, YamlTarget::kAny, YamlSource::kDocument);
    EXPECT_EQ(piped ? "read" : piped.error().message(), "yaml: " + document);
    auto fields = kiv::apply::ParseYAMLMap(c.text, "./a.yaml");
    EXPECT_EQ(fields ? "read" : fields.error().message(), "parsing ./a.yaml: yaml: " + document);
  }
}

// Nesting is refused at the bracket or brace that opens level 513, before the parser sees the
// text; brackets that are text (in comments, quoted, plain and block scalars, tags) do not count,
// however many there are, nor do they where the parser is lenient with indentation and tabs.
TEST(YamlDocuments, FlowNestingIsCountedWhereTheParserCountsIt) {
  const std::string many(600, '[');
  const std::string valid[] = {
      "a: '" + many + "'",
      "a: '[''" + many + "'",
      "a: \"{\\\"" + many + "\"",
      "a: x" + many,
      "a: b\n  " + many + "\n",
      "key:\n    value\n    " + many + "\n",
      "a: b\n\t" + many + "\n",
      "# " + many + "\nb: 1\n",
      "a: |\n  " + many + "\n",
      "--- |\n" + many + "\n",
      "---\n# c\n|\n" + many + "\n",
      "  a: |\n  " + many + "\n",
      "k:\n  a: |2\n     x\n    " + many + "\n",
      "!t" + many + " x",
      "[" + std::string(511, '[') + std::string(512, ']'),
      "a: " + std::string(511, '[') + std::string(511, ']'),
  };
  for (const std::string& yaml : valid) {
    EXPECT_TRUE(kiv::requestflag::DecodeYaml(yaml, YamlTarget::kAny, YamlSource::kDocument))
        << yaml.substr(0, 40);
    EXPECT_TRUE(kiv::apply::ParseYAML(yaml)) << yaml.substr(0, 40);
  }
  struct Deep {
    std::string yaml;
    std::string_view where;
  };
  std::string maps;
  for (int i = 0; i < 513; ++i) maps += "{a: ";
  const Deep deep[] = {
      {std::string(513, '[') + std::string(513, ']'), "line 1, column 513"},
      {many, "line 1, column 513"},
      {maps, "line 1, column 2049"},
      {"a: b\nc: " + many, "line 2, column 516"},
      {"k:\n  a: |\n      x\n  b: " + many, "line 4, column 518"},
      // The parser ends a root block scalar at the first line in column 0, unless the document
      // began at a marker and the scalar has no tag or anchor.
      {"|\n" + many, "line 2, column 513"},
      {">\n" + many, "line 2, column 513"},
      {"|-\n" + many, "line 2, column 513"},
      {"|+\n" + many, "line 2, column 513"},
      {"# c\n|\n" + many, "line 3, column 513"},
      {"!t |\n" + many, "line 2, column 513"},
      {"&a |\n" + many, "line 2, column 513"},
      {"---\n!t |\n" + many, "line 3, column 513"},
      {"--- !t\n|\n" + many, "line 3, column 513"},
      {"--- &a >\n" + many, "line 2, column 513"},
      {"|\n  x\n" + many, "line 3, column 513"},
      {"a\n---\n!t |\n  x\n" + many, "line 5, column 513"},
  };
  for (const Deep& c : deep) {
    const std::string want =
        "yaml: " + std::string(c.where) + ": the document nests deeper than 512 levels";
    auto flag = kiv::requestflag::DecodeYaml(c.yaml, YamlTarget::kAny, YamlSource::kDocument);
    EXPECT_EQ(flag ? "read" : flag.error().message(), want) << c.yaml.substr(0, 40);
    auto fields = kiv::apply::ParseYAMLMap(c.yaml, "./a.yaml");
    EXPECT_EQ(fields ? "read" : fields.error().message(), "parsing ./a.yaml: " + want);
  }
}

// The parser refuses a tab in the blanks behind a ":" while an explicit key is open, before "?",
// ":", "|", ">" or "- ", and then crashed as it freed what it had read. Such a text is refused
// before the parser reads it, at the tab, or at a fault the parser meets first, on every path.
TEST(YamlDocuments, ATabBehindAColonInAnExplicitKeyIsRefusedBeforeTheParser) {
  struct Case {
    std::string_view text;
    std::string_view where;
  };
  const Case cases[] = {
      {"? x:\t:", "line 1, column 5"},
      {"? x:\t?", "line 1, column 5"},
      {"? x:\t- a\n", "line 1, column 5"},
      {"? x:\t|\n  t\n", "line 1, column 5"},
      {"? x:\t>\n  t\n", "line 1, column 5"},
      {"? x: \t \t:y\r\n", "line 1, column 6"},
      {"? [a]:\t-", "line 1, column 7"},
      {"? 'q':\t|", "line 1, column 7"},
      {"? &a x:\t:", "line 1, column 8"},
      {"? !t x:\t>", "line 1, column 8"},
      {"a: 1\n? b:\t:\n", "line 2, column 5"},
      {"- ? x:\t:", "line 1, column 7"},
      {"k:\n  ? x:\t:", "line 2, column 7"},
      {"[a]\n---\n? x:\t:", "line 3, column 5"},
      // YAML, which the parser refuses all the same.
      {"? a: b\n  c:\t|\n   x\n: d\n", "line 2, column 5"},
      // Behind a tab the parser may take "?" for an indicator (here for a key, which the ":"
      // of the next line but one stands in), or not: the text is refused at the first such tab
      // while a "?" may still open a key.
      {"? a\n: b\n:\t?\n    e:\t|\n", "line 3, column 2"},
  };
  constexpr std::string_view kTab = ": cannot use tab for indentation of block entry";
  for (const Case& c : cases) {
    const std::string want = "yaml: " + std::string(c.where) + std::string(kTab);
    auto flag = kiv::requestflag::DecodeYaml(c.text, YamlTarget::kAny, YamlSource::kFlagValue);
    EXPECT_EQ(flag ? "read" : flag.error().message(), want) << c.text;
    auto piped = kiv::requestflag::DecodeYaml(c.text, YamlTarget::kAny, YamlSource::kDocument);
    EXPECT_EQ(piped ? "read" : piped.error().message(), want) << c.text;
    auto fields = kiv::apply::ParseYAMLMap(c.text, "./a.yaml");
    EXPECT_EQ(fields ? "read" : fields.error().message(), "parsing ./a.yaml: " + want) << c.text;
  }
  // A fault the parser meets before the tab is the one reported.
  const std::string first = "yaml: line 2, column 1: did not find expected key";
  auto flag =
      kiv::requestflag::DecodeYaml("a: b\n- c\n? x:\t:", YamlTarget::kAny, YamlSource::kFlagValue);
  EXPECT_EQ(flag ? "read" : flag.error().message(), first);
}

// Whole numbers in every form read as numbers on every path: exact up to 2^64-1, the nearest
// double beyond. Flag values and declarations keep their own rules for a leading zero and for an
// exponent without a point.
TEST(YamlDocuments, WholeNumbersAreNumbersOnEveryPath) {
  struct Case {
    std::string_view yaml, flag, declaration;  // declaration empty: as for a flag value
  };
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615", {}},
      {"0x8000000000000000", "9223372036854775808", {}},
      {"0XFFFFFFFFFFFFFFFF", "18446744073709551615", {}},
      {"0o1777777777777777777777", "18446744073709551615", {}},
      {"-9223372036854775808", "-9223372036854775808", {}},
      {"-9223372036854775809", "-9223372036854776000", "-9.223372036854776e+18"},
      {"0xFFFFFFFFFFFFFFFFFFFF", "1.2089258196146292e+24", {}},
      {"0b10000000000000000000000000000000000000000000000000000000000000000",
       "18446744073709552000", "1.8446744073709552e+19"},
      {"-0x1_0", "-16", {}},
      {"+1_000", "1000", {}},
      {"0x_1f", "31", {}},
      {"1__0", "\"1__0\"", {}},
      {"1_", "\"1_\"", {}},
      {"0x", "\"0x\"", {}},
      {"0b102", "\"0b102\"", {}},
      {"010", "8", "10"},
      {"09", "\"09\"", "9"},
      {"1e3", "\"1e3\"", "1000"},
      {"1_0.5", "10.5", "\"1_0.5\""},
  };
  for (const Case& c : cases) {
    std::string_view declaration = c.declaration.empty() ? c.flag : c.declaration;
    EXPECT_EQ(FlagJson(c.yaml, YamlSource::kFlagValue), c.flag) << c.yaml;
    EXPECT_EQ(FlagJson(c.yaml, YamlSource::kDocument), c.flag) << c.yaml;
    EXPECT_EQ(DeclarationJson(c.yaml), declaration) << c.yaml;
  }
}

// Values as both readers build them, under either set of scalar rules.
struct RuleTraits {
  using Value = kiv::json::Value;
  kiv::yaml::PlainRules rules;

  Value Scalar(const kiv::yaml::Event& e, int /*depth*/) const {
    if (!e.resolve) return Value(std::string(e.text));
    if (kiv::yaml::IsNullWord(e.text)) return Value(nullptr);
    return kiv::yaml::ResolveScalar(e, rules);
  }
  static Value Mapping(int /*depth*/) { return Value(kiv::json::Object{}); }
  static Value Sequence(int /*depth*/) { return Value(kiv::json::List{}); }
  static void Append(Value& sequence, Value item) { sequence.AsList().push_back(std::move(item)); }
  static bool Insert(Value& mapping, std::string& key, Value&& value) {
    return mapping.AsObject().try_emplace(std::move(key), std::move(value)).second;
  }
  static kiv::base::Status Check(const kiv::yaml::Node& /*node*/, int /*depth*/) { return {}; }
};

struct Reading {
  kiv::json::Value value;
  std::string error;
  int count = 0;
};

Reading Read(std::string_view text, kiv::yaml::PlainRules rules, kiv::yaml::Road road) {
  RuleTraits traits{rules};
  auto read = kiv::yaml::ReadDocument(text, traits, road);
  if (!read) return {{}, read.error().message(), 0};
  return {std::move(read->value), {}, read->count};
}

// A JSON value of every scalar form, nested up to `depth`, as a minified text.
class JsonMaker {
 public:
  explicit JsonMaker(uint32_t seed) : random_(seed) {}

  std::string Make(int depth) {
    int pick = Pick(depth > 0 ? 10 : 6);
    if (pick < 3) return std::string(Pick(kNumbers));
    if (pick < 5) return Quoted(Pick(kStrings));
    if (pick < 6) return std::string(Pick({"true", "false", "null"}));
    bool object = pick < 8;
    std::string out(1, object ? '{' : '[');
    int n = Pick(5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) out += ',';
      if (object) out += Quoted(Pick(kStrings)) + ':';
      out += Make(depth - 1);
    }
    out += object ? '}' : ']';
    return out;
  }

 private:
  static constexpr std::string_view kNumbers[] = {"0",
                                                  "-0",
                                                  "7",
                                                  "-12",
                                                  "9223372036854775807",
                                                  "9223372036854775808",
                                                  "18446744073709551615",
                                                  "18446744073709551616",
                                                  "123456789012345678901234567890",
                                                  "1.5",
                                                  "-0.25",
                                                  "0.1",
                                                  "100.000",
                                                  "1e3",
                                                  "1E3",
                                                  "1e-05",
                                                  "-1.5e+10",
                                                  "2.5E-3",
                                                  "1.0e2",
                                                  "1e400",
                                                  "-1e-400",
                                                  "0e0"};
  static constexpr std::string_view kStrings[] = {"",
                                                  "a",
                                                  "null",
                                                  "~",
                                                  "true",
                                                  "yes",
                                                  "1e3",
                                                  "0x1F",
                                                  "010",
                                                  "1_000",
                                                  ".inf",
                                                  " lead",
                                                  "trail ",
                                                  "a: b",
                                                  "#x",
                                                  "- x",
                                                  "[x]",
                                                  "{x}",
                                                  "*a",
                                                  "&a",
                                                  "!t",
                                                  "%Y",
                                                  "|",
                                                  "'q'",
                                                  "\\n\\t\\\"\\\\\\/\\b\\f\\r",
                                                  "\\u00e9\\u4e2d",
                                                  "\\ud83d\\ude00",
                                                  "caf\xC3\xA9",
                                                  "\\u0041\\u007f",
                                                  "line\\nbreak"};

  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
  template <size_t N>
  std::string_view Pick(const std::string_view (&from)[N]) {
    return from[Pick(static_cast<int>(N))];
  }
  std::string_view Pick(std::initializer_list<std::string_view> from) {
    return from.begin()[Pick(static_cast<int>(from.size()))];
  }
  static std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

  std::mt19937 random_;
};

// A minified JSON text spread over lines, one member or element each, indented by `unit`.
std::string Pretty(std::string_view json, std::string_view unit) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto line = [&](int d) {
    out += '\n';
    for (int k = 0; k < d; ++k) out += unit;
  };
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += json[++i];
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '}' || c == ']') line(--depth);
    out += c;
    if (c == ':') out += ' ';
    if (c == '{' || c == '[') line(++depth);
    if (c == ',') line(depth);
  }
  return out + "\n";
}

// The same value as YAML in flow style: keys and plain words unquoted, a blank after each
// colon and comma (without it "a:1" is one plain scalar).
std::string FlowYaml(std::string_view json) {
  std::string out;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      size_t end = i + 1;
      while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
      std::string_view inner = json.substr(i + 1, end - i - 1);
      bool plain = !inner.empty() &&
                   inner.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
      bool word = inner == "null" || inner == "true" || inner == "yes";
      out += plain && !word ? std::string(inner) : std::string(json.substr(i, end - i + 1));
      i = end;
      continue;
    }
    out += c;
    if (c == ':' || c == ',') out += ' ';
  }
  return out;
}

// The texts that the readers are held alike over: the valid and broken tables, edge cases,
// generated documents minified, pretty and as flow YAML, and the fuzzers' seeds.
std::vector<std::string> ReaderTexts() {
  std::vector<std::string> texts;
  for (const Valid& c : kValid) {
    texts.emplace_back(c.yaml);
    texts.emplace_back(c.json);
  }
  for (std::string_view broken : kBroken) texts.emplace_back(broken);
  const std::string more[] = {
      "{\"temperature\": 1e-05}",
      "[1e3, 1E+2, -2.5e-3, 1.0e2, \"1e3\"]",
      "{}",
      "[]",
      "[{}, []]",
      "{\"a\":\t1,\r\n\"b\" : [ 2 ,3 ] }",
      "{\n\t\"a\": {\n\t\t\"b\": null\n\t}\n}",
      "{\"a\": 1, \"a\": 2}",
      "{\"\": 1, \"null\": 2, \"~\": 3}",
      "[\"\\ud800\"]",
      "[\"\\udc00\\ud800\"]",
      "[\"\\u0000\"]",
      "{\"a\": 1} x",
      "{\"a\": 1}{}",
      "[1,]",
      "[01]",
      "[.5]",
      "[+1]",
      "[NaN]",
      "[\"tab\there\"]",
      "{a: 1}",
      "[1, 2",
      "\xEF\xBB\xBF[1]",
      "[\"" + std::string(2000, 'x') + "\"]",
      "{\"" + std::string(1100, 'k') + "\": 1}",
      std::string(512, '[') + std::string(512, ']'),
      std::string(513, '[') + std::string(513, ']'),
      "# c\n[1]",
      "--- [1]",
      "[1] # c",
      "[1]\n---\n[2]\n",
      "{a: 1}: b",
      "[a]: b\nc: d",
      "  [a, b]\n",
      "{a: 1, a: 2}",
      "[1]\n--- [2]",
      "[a]\n...\n",
      "[&x {a: 1}, *x]",
      "[*x, &x 1]",
      "{? a : b, c}",
      "{a: [1, 2,\n  3], b: c}",
      "[a, b] # c",
      "[a, b",
      "{a:\t1}",
      "[a] x",
      "{a: 1}\nb: 2",
      "[ ]",
      "{a: }",
      "[!!str 1, !t x, !!int '7']",
      "[1e3, x, 0x1F, 010, .inf, ~, null, yes]",
      "{a: 1}\n# trailing\n",
      "{a: 1,\nb: 2}",
      "[a,\nb]",
      "[a\nb, c]",
      "[a,\n# c\n b]",
      "{a: 1,\n  b: {c: d}\n}\n",
      "[\"\\ud800\", x]",
      std::string(512, '[') + "x" + std::string(512, ']'),
      std::string(513, '[') + "x" + std::string(513, ']'),
      "{\"v\": {\"a\": 1, \"a\": 2}}",
      "{\"v\": [{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,"
      "\"i\":9,\"j\":10,\"c\":11}]}",
      "v:\n  a: 1\n  b: 2\n  a: 3\n",
      "v: &x {a: [1, {b: 2}], c: d}\nw: [*x, *x, {e: *x}]\n",
      "v: [&k a, {*k : 1}, *k]\n",
      "- [&l [1, 2], *l]\n- *l\n",
      "v: {z: 1, a: 2, m: {y: [3, 2, 1], b: ~}, \"\": 0}\n"};
  for (const std::string& t : more) texts.push_back(t);
  JsonMaker maker(52);
  for (int i = 0; i < 400; ++i) {
    std::string json =
        (i % 2 == 0 ? "[" : "{\"v\":") + maker.Make(i % 5) + (i % 2 == 0 ? "]" : "}");
    std::string pretty = Pretty(json, i % 2 == 0 ? "  " : "\t");
    texts.push_back(FlowYaml(json));
    texts.push_back(FlowYaml(pretty));
    texts.push_back(std::move(pretty));
    texts.push_back(std::move(json));
  }
  for (const char* corpus : {"yaml_value_fuzz", "declaration_fuzz", "json_fuzz"}) {
    for (const auto& seed :
         std::filesystem::directory_iterator(std::string(KIV_FUZZ_CORPUS) + "/" + corpus)) {
      std::ifstream in(seed.path(), std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // What the readers take: UTF-8 without a NUL, as every caller checks first.
      std::string converted;
      auto text = kiv::yaml::ReaderText(bytes, true, converted);
      if (text) texts.emplace_back(*text);
    }
  }
  return texts;
}

// A text that is JSON reads as the parser reads it, error texts included, but for a number in
// exponent form, which is a number under the flag-value rules too: every number of such a text
// reads as the declaration rules read it. Any other text reads as the parser reads it, also one
// that opens with a flow collection, which the fitting road reads as the node of a "---" line.
TEST(YamlDocuments, JsonTextsReadAsTheParserReadsThem) {
  using kiv::yaml::PlainRules;
  using kiv::yaml::Road;
  const std::vector<std::string> texts = ReaderTexts();
  size_t json_texts = 0;
  for (const std::string& text : texts) {
    const bool is_json = kiv::yaml::OpensJsonContainer(text) && kiv::json::Valid(text);
    json_texts += is_json ? 1 : 0;
    for (PlainRules rules : {PlainRules::kFlagValue, PlainRules::kDeclaration}) {
      Reading fitting = Read(text, rules, Road::kFitting);
      Reading parser = Read(text, is_json ? PlainRules::kDeclaration : rules, Road::kParser);
      EXPECT_EQ(fitting.error, parser.error) << testing::PrintToString(text);
      EXPECT_EQ(fitting.count, parser.count) << testing::PrintToString(text);
      EXPECT_TRUE(fitting.value == parser.value)
          << testing::PrintToString(text) << " reads as "
          << kiv::json::ToJson(fitting.value).value_or("?") << ", the parser as "
          << kiv::json::ToJson(parser.value).value_or("?");
    }
  }
  EXPECT_GT(json_texts, texts.size() / 3);  // half of the generated texts are JSON
}

// Every value of `v` with its kind and number form, none and null apart, read through the
// walkers that take a packed collection as its bytes.
std::string Described(const kiv::json::Value& v) {
  using kiv::json::Number;
  using kiv::json::Value;
  std::string out;
  switch (v.type()) {
    case Value::Type::kNull:
      return v.IsNone() ? "none" : "null";
    case Value::Type::kBool:
      return v.AsBool() ? "true" : "false";
    case Value::Type::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          return "i" + std::to_string(n.i());
        case Number::Form::kUint:
          return "u" + std::to_string(n.u());
        case Number::Form::kDouble:
          return "d" + kiv::json::ToJson(v).value_or("?");
        case Number::Form::kLiteral:
          return "l" + n.literal();
      }
      return "?";
    }
    case Value::Type::kString:
      return testing::PrintToString(v.AsString());
    case Value::Type::kList:
      out = "[" + std::to_string(kiv::json::CollectionSize(v)) + ":";
      EXPECT_TRUE(kiv::json::ForEachItem(v, [&](const Value& item) -> kiv::base::Status {
        out += Described(item) + ",";
        return {};
      }));
      return out + "]";
    case Value::Type::kObject:
      out = "{" + std::to_string(kiv::json::CollectionSize(v)) + ":";
      EXPECT_TRUE(kiv::json::ForEachMember(
          v, [&](std::string_view key, const Value& member) -> kiv::base::Status {
            out += testing::PrintToString(std::string(key)) + "=" + Described(member) + ",";
            return {};
          }));
      return out + "}";
  }
  return "?";
}

// A document packed below its root reads as the tree of the same text: values, kinds and
// number forms, key order, errors and document counts; read as a tree again, through the
// const and the mutable collections, it is the same value.
TEST(YamlDocuments, PackedDocumentsReadAsTreesDo) {
  using kiv::yaml::PlainRules;
  using kiv::yaml::Road;
  for (const std::string& text : ReaderTexts()) {
    for (PlainRules rules : {PlainRules::kFlagValue, PlainRules::kDeclaration}) {
      for (Road road : {Road::kFitting, Road::kParser}) {
        Reading tree = Read(text, rules, road);
        RuleTraits inner{rules};
        kiv::json::PackingTraits<RuleTraits> traits(inner);
        auto packed = kiv::yaml::ReadDocument(text, traits, road);
        std::string error = packed ? "" : packed.error().message();
        ASSERT_EQ(error, tree.error) << testing::PrintToString(text);
        if (!packed) continue;
        EXPECT_EQ(packed->count, tree.count);
        const kiv::json::Value& value = packed->value;
        EXPECT_EQ(Described(value), Described(tree.value)) << testing::PrintToString(text);
        EXPECT_EQ(kiv::json::ToJson(value).value_or("?"),
                  kiv::json::ToJson(tree.value).value_or("?"));
        EXPECT_TRUE(value == tree.value) << testing::PrintToString(text);
        kiv::json::Value thawed = value;
        if (thawed.IsObject()) {
          for (auto& [key, member] : thawed.AsObject()) {
            if (member.IsObject()) member.AsObject();
            if (member.IsList()) member.AsList();
          }
        }
        EXPECT_TRUE(thawed == tree.value) << testing::PrintToString(text);
        EXPECT_EQ(Described(thawed), Described(tree.value));
      }
    }
  }
}

// Reading a packed collection as a tree leaves every other value that shares its bytes as it
// was; const readers on several threads get one tree.
TEST(YamlDocuments, APackedCollectionChangedAsATreeChangesNoOtherCopy) {
  RuleTraits inner{kiv::yaml::PlainRules::kFlagValue};
  kiv::json::PackingTraits<RuleTraits> traits(inner);
  auto read = kiv::yaml::ReadDocument(std::string_view("a: &x {b: [1, 2], c: d}\ne: *x\n"), traits);
  ASSERT_TRUE(read);
  kiv::json::Value& root = read->value;
  ASSERT_NE(root.Find("a")->packed(), nullptr);
  kiv::json::Value copy = *root.Find("a");
  root.Find("a")->AsObject()["c"] = kiv::json::Value("changed");
  EXPECT_EQ(root.Find("a")->packed(), nullptr);
  EXPECT_EQ(kiv::json::ToJson(copy).value(), R"({"b":[1,2],"c":"d"})");
  EXPECT_EQ(kiv::json::ToJson(root).value(),
            R"({"a":{"b":[1,2],"c":"changed"},"e":{"b":[1,2],"c":"d"}})");

  const kiv::json::Value shared = *root.Find("e");
  std::vector<const kiv::json::Object*> seen(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&, i] { seen[i] = &shared.AsObject(); });
  }
  for (std::thread& t : readers) t.join();
  for (const kiv::json::Object* object : seen) EXPECT_EQ(object, seen[0]);
  EXPECT_EQ(seen[0]->size(), 2u);
  EXPECT_EQ(shared.packed() != nullptr, true);
}

// The one way in which the JSON road reads otherwise, on every path: a number in exponent form
// in a text that is JSON. In any other text it stays a text under the flag-value rules.
TEST(YamlDocuments, AnExponentIsANumberInJsonTextsOnly) {
  struct Case {
    std::string_view text, flag, declaration;  // declaration empty: as for a flag value
  };
  const Case cases[] = {
      {R"({"temperature": 1e-05})", R"({"temperature":0.00001})", R"({"temperature":1e-05})"},
      {"[1e3, 1E+2, -2.5e-3, \"1e3\"]", R"([1000,100,-0.0025,"1e3"])", {}},
      {"temperature: 1e-05", R"({"temperature":"1e-05"})", R"({"temperature":1e-05})"},
      {"{temperature: 1e-05}", R"({"temperature":"1e-05"})", R"({"temperature":1e-05})"},
      {"[1e3, x]", R"(["1e3","x"])", "[1000,\"x\"]"},
  };
  for (const Case& c : cases) {
    std::string_view declaration = c.declaration.empty() ? c.flag : c.declaration;
    EXPECT_EQ(FlagJson(c.text, YamlSource::kFlagValue), c.flag) << c.text;
    EXPECT_EQ(FlagJson(c.text, YamlSource::kDocument), c.flag) << c.text;
    EXPECT_EQ(DeclarationJson(c.text), declaration) << c.text;
  }
}

TEST(YamlDocuments, AShapeAFlagCannotTakeNamesBothKinds) {
  struct Case {
    YamlTarget target;
    std::string_view yaml, want;
  };
  const Case cases[] = {
      {YamlTarget::kObject, "[1]", "expected an object, got a list"},
      {YamlTarget::kTextList, "{a: 1}", "expected a list of strings, got an object"},
      {YamlTarget::kTextList, "[[1]]", "expected a string, got a list"},
      {YamlTarget::kObjectList, "[x]", "expected an object, got `x`"},
      {YamlTarget::kAnyList, "{a: 1}", "expected a list, got an object"},
  };
  for (const Case& c : cases) {
    auto v = kiv::requestflag::DecodeYaml(c.yaml, c.target, YamlSource::kFlagValue);
    ASSERT_FALSE(v) << c.yaml;
    EXPECT_TRUE(v.error().message().ends_with(c.want)) << v.error().message();
  }
}

}  // namespace
