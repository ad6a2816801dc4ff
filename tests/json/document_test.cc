#include "kiv/json/document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/json/quick_check.h>
#include <kiv/json/scanner.h>
#include <kiv/json/unescape.h>

namespace kiv::json {
namespace {

std::vector<std::string> Raws(View v) {
  std::vector<std::string> out;
  for (View child : v) out.emplace_back(child.RawJSON());
  return out;
}

TEST(DocumentParse, RootRawText) {
  struct Case {
    std::string in;
    Kind kind;
    std::string raw;
  };
  const Case cases[] = {
      {"", Kind::kNull, ""},
      {" \n\t ", Kind::kNull, ""},
      {"  {\"a\":1}  x", Kind::kObject, "{\"a\":1}  x"},  // a root container runs to the end
      {"[1,2] trailing", Kind::kArray, "[1,2] trailing"},
      {" \"a\\\"b\" rest", Kind::kString, "\"a\\\"b\""},
      {"-12.5e3,", Kind::kNumber, "-12.5e3"},
      {"true ", Kind::kTrue, "true"},
      {"false", Kind::kFalse, "false"},
      {"null]", Kind::kNull, "null"},
      {"@", Kind::kNull, ""},
      {"xyz", Kind::kNull, ""},  // not a value, though it starts with letters
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse(c.in);
    EXPECT_EQ(doc.root().kind(), c.kind) << c.in;
    EXPECT_EQ(doc.root().RawJSON(), c.raw) << c.in;
    EXPECT_TRUE(doc.root().exists());
  }
}

TEST(DocumentParse, ChildrenSpansAndOrder) {
  Document doc = Document::Parse(R"( {"b": [1, {"x": null}, "s"], "a" : {} , "c":[]} )");
  View root = doc.root();
  ASSERT_TRUE(root.IsObject());
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  for (View m : root) keys.push_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  View b = root.Get("b");
  EXPECT_EQ(b.RawJSON(), R"([1, {"x": null}, "s"])");
  EXPECT_EQ(Raws(b), (std::vector<std::string>{"1", R"({"x": null})", R"("s")"}));
  EXPECT_EQ(b[1].Get("x").RawJSON(), "null");
  EXPECT_TRUE(b[1].Get("x").IsNull());
  EXPECT_EQ(root.Get("a").RawJSON(), "{}");
  EXPECT_EQ(root.Get("a").size(), 0u);
  EXPECT_EQ(root.Get("c").RawJSON(), "[]");
  EXPECT_EQ(root.Get("a").raw_key(), "\"a\"");
  EXPECT_FALSE(root.Get("zz").exists());
  EXPECT_FALSE(b.Get("b").exists());  // not an object
  EXPECT_FALSE(b[7].exists());
  EXPECT_EQ(Raws(b[0]), std::vector<std::string>{});  // a scalar has no children
  EXPECT_FALSE(View().Get("a").exists());
  EXPECT_EQ(View().RawJSON(), "");
}

TEST(DocumentParse, MemberKeysAsWritten) {
  const std::string long_key = "\"" + std::string(70000, 'k') + "\\\"q\\\\\"";
  struct Case {
    std::string member;  // the text of one member, as written inside braces
    std::string raw_key;
    std::string raw;
  };
  const Case cases[] = {
      {R"("a":1)", R"("a")", "1"},
      {"\"a\" \n\t: \r [2]", R"("a")", "[2]"},
      {R"("":{})", R"("")", "{}"},
      {R"("q\"uote\\":"v")", R"("q\"uote\\")", R"("v")"},
      {long_key + ":true", long_key, "true"},
      {" " + long_key + "  :  {\"x\":1}", long_key, R"({"x":1})"},
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse("{\"first\":0, " + c.member + "}");
    View member = doc.root()[1];
    EXPECT_EQ(member.raw_key(), c.raw_key) << c.member.substr(0, 40);
    EXPECT_EQ(member.RawJSON(), c.raw) << c.member.substr(0, 40);
    EXPECT_EQ(doc.root().Get(UnquoteString(c.raw_key)).RawJSON(), c.raw);
  }
  // Elements of arrays and the root have no key.
  Document doc = Document::Parse(R"(["a",{"b":["c"]}])");
  EXPECT_EQ(doc.root().raw_key(), "");
  EXPECT_EQ(doc.root()[0].raw_key(), "");
  EXPECT_EQ(doc.root()[1].Get("b")[0].raw_key(), "");
}

TEST(DocumentParse, DuplicateKeysKeepTheLastAndIterateAll) {
  Document doc = Document::Parse(R"({"k":1,"j":2,"k":3,"\u006b":4})");
  EXPECT_EQ(doc.root().Get("k").RawJSON(), "4");  // an escaped key matches its decoded text
  EXPECT_EQ(doc.root().size(), 4u);
  EXPECT_EQ(Raws(doc.root()), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(DocumentParse, DeepNestingUsesNoNativeStack) {
  const size_t depth = 200000;
  std::string text(depth, '[');
  text += "7";
  text.append(depth, ']');
  Document doc = Document::Parse(text);
  View v = doc.root();
  for (size_t i = 0; i < depth; ++i) {
    ASSERT_EQ(v.size(), 1u);
    v = v[0];
  }
  EXPECT_EQ(v.RawJSON(), "7");
}

TEST(DocumentParse, MalformedTextKeepsWhatCameBefore) {
  struct Case {
    std::string in;
    std::string get_a;  // raw text of member a
    size_t root_size;
  };
  const Case cases[] = {
      {R"({"a":1,"b":)", "1", 1},
      {R"({"a":[1,2)", "[1,2", 1},  // an open container runs to the end of the input
      {R"({"a":"unterminated)", "\"unterminated", 1},
      {R"({"a":1 "b":2})", "1", 1},
      {R"({"a":1,})", "1", 1},
      {R"({"a" 1})", "", 0},
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse(c.in);
    EXPECT_EQ(doc.root().Get("a").RawJSON(), c.get_a) << c.in;
    EXPECT_EQ(doc.root().size(), c.root_size) << c.in;
    EXPECT_EQ(doc.root().RawJSON(), c.in);
  }
}

// The same bytes and the same slots, so every View reads alike.
// `got` holds `text` with the slots the lenient indexer gives it.
void ExpectLenientIndex(const Document& got, const std::string& text) {
  std::vector<Node> want;
  internal::IndexLeniently(text, want);
  EXPECT_EQ(got.bytes(), text);
  ASSERT_EQ(got.nodes().size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got.nodes()[i].begin, want[i].begin) << text << " slot " << i;
    EXPECT_EQ(got.nodes()[i].tag, want[i].tag) << text << " slot " << i;
  }
}

// An empty array or object inside another takes one slot; every accessor reads it as it reads
// any container, white space between its brackets included. The root keeps two slots, as its
// text runs to the end of the input.
TEST(Document, EmptyContainersInsideOthersTakeOneSlot) {
  struct Case {
    std::string text;
    size_t slots;
  };
  const Case cases[] = {
      {R"({"a":[],"b":{},"c":1})", 2 + 1 + 1 + 1},
      {"[ [ \n ] , { } ,[[]]]", 2 + 1 + 1 + 2 + 1},
      {"[]", 2},
      {"{} ", 2},
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse(c.text);
    EXPECT_EQ(doc.nodes().size(), c.slots) << c.text;
    ExpectLenientIndex(doc, c.text);
  }

  Document obj = Document::Parse(R"({"a":[],"b":{},"c":1})");
  View a = obj.root().Get("a");
  EXPECT_EQ(a.RawJSON(), "[]");
  EXPECT_EQ(a.size(), 0u);
  EXPECT_TRUE(a.begin() == a.end());
  EXPECT_EQ(obj.root().Get("b").raw_key(), R"("b")");
  EXPECT_TRUE(obj.root().Get("b").IsObject());
  EXPECT_EQ(obj.root().Get("c").Int(), 1);
  EXPECT_EQ(obj.root().size(), 3u);

  Document arr = Document::Parse("[ [ \n ] , { } ,[[]]]");
  EXPECT_EQ(arr.root().size(), 3u);
  EXPECT_EQ(arr.root()[0].RawJSON(), "[ \n ]");
  EXPECT_EQ(arr.root()[1].RawJSON(), "{ }");
  EXPECT_EQ(arr.root()[2].RawJSON(), "[[]]");
  EXPECT_EQ(arr.root()[2][0].RawJSON(), "[]");
  EXPECT_EQ(arr.root().RawJSON(), "[ [ \n ] , { } ,[[]]]");

  // The lenient reader too, in a text cut short after an empty container.
  Document cut = Document::Parse(R"({"a":[ ],"b":)");
  EXPECT_EQ(cut.root().Get("a").RawJSON(), "[ ]");
  EXPECT_EQ(cut.root().RawJSON(), R"({"a":[ ],"b":)");
}

TEST(DocumentParseValid, AgreesWithValidateThenParse) {
  const std::string long_key = "\"" + std::string(70000, 'k') + "\"";  // past the slot's key gap
  const std::string cases[] = {
      // valid
      R"({"a": [1, 2.5e-3, true, false, null, "x\u00e9\n"], "b" : {"c":{}}, "d":[]})",
      " \n[ {\"k\"\t:\t\"v\"} , [ ] ]\r\n",
      "  \"s\\\"q\"  ",
      "-0",
      "7 ",
      "null",
      "{" + long_key + ":[" + long_key + "]}",
      R"({"k":1,"k":2})",
      std::string(200, '[') + std::string(200, ']'),  // deeper than the one-pass check follows
      // faults
      "",
      "   ",
      "[1,  ",
      "{}x",
      " {\"a\" 1}",
      "[1,]",
      "tru",
      "01",
      "\"a\nb\"",
      "\"\\u12g4\"",
      "{\"a\":1}\n\n}",
      std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const std::string& text : cases) {
    for (bool trim : {false, true}) {
      base::Result<Document> got = Document::ParseValid(text, trim);
      base::Status want = Validate(text);
      ASSERT_EQ(got.has_value(), want.has_value()) << text;
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << text;
        const auto* got_at = got.error().As<SyntaxError>();
        const auto* want_at = want.error().As<SyntaxError>();
        ASSERT_NE(got_at, nullptr) << text;
        EXPECT_EQ(got_at->offset, want_at->offset) << text;  // counted in the untrimmed text
        continue;
      }
      ExpectLenientIndex(*got, trim ? std::string(base::Trim(text, " \t\r\n")) : text);
      EXPECT_TRUE(got->root().data()->checked) << text;
      // Parse takes the checking indexer's slots for valid text and marks it as checked.
      Document parsed = Document::Parse(text);
      ExpectLenientIndex(parsed, text);
      const bool too_deep_to_check_in_one_pass = text.starts_with("[[[[");
      EXPECT_EQ(parsed.root().data()->checked, !too_deep_to_check_in_one_pass) << text;
    }
  }
}

TEST(DocumentParse, MarksOnlyValidTextAsChecked) {
  for (const char* text : {"", "[1,", "{}x", "tru", "{\"a\":1}\n\n}"}) {
    Document doc = Document::Parse(text);
    ExpectLenientIndex(doc, text);
    EXPECT_FALSE(doc.root().data()->checked) << text;
  }
}

TEST(DocumentParse, MovingKeepsViewsValid) {
  Document doc = Document::Parse(R"({"a":"x"})");
  View a = doc.root().Get("a");
  Document moved = std::move(doc);
  EXPECT_EQ(a.String(), "x");
  EXPECT_EQ(moved.root().Get("a").String(), "x");
}

TEST(ViewString, Unescapes) {
  struct Case {
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u4e2d")", "\xc3\xa9\xe4\xb8\xad"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},  // lone high surrogate
      {R"("\ude00")", "\xef\xbf\xbd"},    // lone low surrogate
      {R"("\x41")",
       "\xef\xbf\xbd"
       "41"},                             // unknown escape
      {R"("\u12g4")", "\xef\xbf\xbdg4"},  // short hex
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},  // bad UTF-8
      {"\"\xc3\xa9\"", "\xc3\xa9"},
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse(c.token);
    EXPECT_EQ(doc.root().String(), c.want) << c.token;
  }
  EXPECT_EQ(Document::Parse("12").root().String(), "");
}

TEST(ViewNumbers, Reads) {
  struct Case {
    std::string in;
    std::optional<double> d;
    std::optional<int64_t> i;
    std::optional<uint64_t> u;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"-7", -7, -7, std::nullopt},
      {"1.5", 1.5, std::nullopt, std::nullopt},
      {"1e3", 1000, 1000, 1000},
      {"9223372036854775807", 9223372036854775807.0, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", 9223372036854775808.0, std::nullopt, 9223372036854775808u},
      {"18446744073709551615", 18446744073709551615.0, std::nullopt, UINT64_MAX},
      {"-9223372036854775808", -9223372036854775808.0, INT64_MIN, std::nullopt},
      {"1e400", HUGE_VAL, std::nullopt, std::nullopt},
      {"-1e400", -HUGE_VAL, std::nullopt, std::nullopt},
      {"1e-400", 0.0, std::nullopt, std::nullopt},  // underflow is not a whole number
      {"1-2", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Document doc = Document::Parse(c.in);
    EXPECT_EQ(doc.root().Double(), c.d) << c.in;
    EXPECT_EQ(doc.root().Int(), c.i) << c.in;
    EXPECT_EQ(doc.root().Uint(), c.u) << c.in;
  }
  EXPECT_EQ(Document::Parse("\"1\"").root().Int(), std::nullopt);
  EXPECT_EQ(Document::Parse("true").root().Bool(), true);
  EXPECT_EQ(Document::Parse("false").root().Bool(), false);
  EXPECT_EQ(Document::Parse("0").root().Bool(), std::nullopt);
}

}  // namespace
}  // namespace kiv::json
