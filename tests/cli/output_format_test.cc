// Exact bytes of each output format for fixture JSON.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include <kiv/json/scanner.h>

#include "cli/output/json_layout.h"
#include "cli/output/show_json.h"
#include "cli/output/terminal_rules.h"

namespace kiv::cli::output {
namespace {

// Pins NO_COLOR before each test, so the expected texts hold plain bytes whatever terminal or
// settings the tests run under. TearDown empties the colour environment again, so a test that sets
// its own, such as ColoursOfTheJSONPrinter, leaves nothing behind for the next.
class OutputFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { SetColorEnvironment({{"NO_COLOR", "1"}}); }
  void TearDown() override { SetColorEnvironment({}); }

  // What ShowJSON writes for `json` in `format`.
  std::string Show(const std::string& json, const std::string& format, bool raw_output = false,
                   const std::string& transform = "") {
    Value v = Value::Parse(json);
    StringWriter out, err;
    ShowJSONOpts opts;
    opts.format = format;
    opts.raw_output = raw_output;
    opts.transform = transform;
    // Both streams land in memory, but only `out` is returned. A warning on the error stream goes
    // unnoticed here, so a test that cares about one calls ShowJSON itself with its own `err`.
    opts.stdout_writer = &out;
    opts.stderr_writer = &err;
    base::Status s = ShowJSON(v.view(), opts);
    // ASSERT_TRUE would not compile here: it returns without a value, and Show returns a string.
    // After a failure the caller still compares whatever was written.
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
    return out.text();
  }
};

TEST_F(OutputFormatTest, JSONLayout) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"object members one per line", R"({"a":1, "b" : "x\u00e9" ,"c":true})",
       "{\n  \"a\": 1,\n  \"b\": \"x\\u00e9\",\n  \"c\": true\n}\n"},
      {"number spellings kept", "[1.50,1e3,-0]", "[1.50, 1e3, -0]\n"},
      {"nested object", R"({"a":{"b":null}})", "{\n  \"a\": {\n    \"b\": null\n  }\n}\n"},
      {"empty containers", R"({"a":{},"b":[]})", "{\n  \"a\": {},\n  \"b\": []\n}\n"},
      {"array with an object goes over lines", R"([{"a":1}])", "[\n  {\n    \"a\": 1\n  }\n]\n"},
      {"nested arrays on one line", "[[1,2],[3]]", "[[1, 2], [3]]\n"},
      {"array in object on one line", R"({"k":[1,2,3]})", "{\n  \"k\": [1, 2, 3]\n}\n"},
      {"scalar", "\"hi\"", "\"hi\"\n"},
      {"empty body", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.in, "json"), c.out) << c.name;
}

TEST_F(OutputFormatTest, WideArraysBreakAtEightyColumns) {
  // 26 numbers of two digits: 26*2 + 25*2 + 2 = 104 columns, too wide.
  std::string in = "[";
  // Built in step with the input: once the array breaks, each element takes its own line, indented
  // by two, and the last one (35) goes without a comma.
  std::string want = "[\n";
  for (int i = 10; i < 36; ++i) {
    in += (i > 10 ? "," : "") + std::to_string(i);
    want += "  " + std::to_string(i) + (i < 35 ? ",\n" : "\n");
  }
  in += "]";
  want += "]\n";
  EXPECT_EQ(Show(in, "json"), want);
}

TEST_F(OutputFormatTest, ArrayFitsExactlyInTheColumnsLeft) {
  // {"k": [...]} puts the array after `  "k": ` (7 bytes): 73 columns are left.
  auto array_of_width = [](size_t width) {
    // The width counts the two brackets and two quotes, hence the 4 taken off: 73 gives 69
    // letters. A width below 4 would wrap around, as size_t is unsigned.
    std::string s = "[\"";
    s += std::string(width - 4, 'x');
    s += "\"]";
    return s;
  };
  // 7 + 73 = 80 columns, the widest line that still stays whole.
  std::string fits = "{\"k\":" + array_of_width(73) + "}";
  EXPECT_EQ(LayOutJSON(fits), "{\n  \"k\": " + array_of_width(73) + "\n}\n");
  // One byte more makes 81 columns, so the array opens up. Its 70 letters then stand in quotes
  // behind four spaces, 76 columns in all.
  std::string too_wide = "{\"k\":" + array_of_width(74) + "}";
  EXPECT_EQ(LayOutJSON(too_wide), "{\n  \"k\": [\n    \"" + std::string(70, 'x') + "\"\n  ]\n}\n");
}

TEST_F(OutputFormatTest, AppendingAfterEarlierItemsGivesTheSameBytes) {
  // The list printer gathers items in one buffer; what is there already must not change how
  // the next one is laid out (the 80 columns count from the start of its own line).
  const std::string array73 = "[\"" + std::string(69, 'x') + "\"]";
  // The array sits exactly at its limit of 73 columns, so a layout that also counted bytes already
  // in the buffer would break it and change the output.
  const std::string item = R"({"id":"m1","k":)" + array73 + R"(,"n":[1,2]})";
  struct Case {
    const char* format;
    const char* transform;
    bool raw_output;
  } cases[] = {{"json", "", false},
               {"JSON", "k", false},
               {"jsonl", "", false},
               {"jsonl", "id", true},
               {"jsonl", "[id,n]", false},
               {"raw", "n", false},
               {"jsonl", "n.@reverse", false},
               {"yaml", "", false},
               {"jsonl", "missing", false}};
  for (const Case& c : cases) {
    Value v = Value::Parse(item);
    StringWriter out;
    ShowJSONOpts opts;
    opts.format = c.format;
    opts.transform = c.transform;
    opts.raw_output = c.raw_output;
    opts.is_list_item = true;
    opts.stdout_writer = &out;
    base::Result<std::string> alone = FormatJSON(v.view(), opts);
    ASSERT_TRUE(alone) << c.format;
    // Taken before the second call, so that nothing this call may add to `out` can slip into the
    // expected text.
    const std::string want = *alone + out.text();  // yaml goes to the writer
    const std::string earlier = "{\"id\":0}\n";
    std::string batch = earlier;
    ASSERT_TRUE(AppendFormattedJSON(v.view(), opts, &batch)) << c.format;
    EXPECT_EQ(batch, earlier + want) << c.format << " " << c.transform;
    // Without this, a format that produced nothing on both roads would pass the comparison above.
    EXPECT_NE(want, "") << c.format << " " << c.transform;
  }
}

TEST_F(OutputFormatTest, OtherFormats) {
  struct Case {
    const char* name;
    std::string in;
    std::string format;
    std::string out;
  };
  // The formats differ on an empty body: raw and jsonl still end a line, yaml writes nothing. Raw
  // adds its newline even when the body already ends in one, hence the two in "raw keeps the
  // body".
  const Case cases[] = {
      {"jsonl compacts", "{ \"a\" : [1, 2],\n \"b\":\"x y\" }", "jsonl",
       "{\"a\":[1,2],\"b\":\"x y\"}\n"},
      {"raw keeps the body", "{ \"a\":1 }\n", "raw", "{ \"a\":1 }\n\n"},
      {"raw of empty body", "", "raw", "\n"},
      {"jsonl of empty body", "", "jsonl", "\n"},
      {"yaml of empty body", "", "yaml", ""},
      {"letter case ignored", "[1]", "JSON", "[1]\n"},
      {"auto is json", "[1]", "auto", "[1]\n"},
      {"yaml mapping", R"({"a":1,"b":[1,"x"],"c":{"d":null}})", "Yaml",
       "a: 1\nb:\n  - 1\n  - x\nc:\n  d: null\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.in, c.format), c.out) << c.name;
}

TEST_F(OutputFormatTest, RawOutputPrintsBareStringsInEveryFormat) {
  for (const char* format : {"json", "jsonl", "yaml", "pretty", "raw"}) {
    // The string is decoded, not just stripped of its quotes: the escape \t comes out as a real
    // tab.
    EXPECT_EQ(Show("\"a\\tb\"", format, /*raw_output=*/true), "a\tb\n") << format;
  }
  // Only strings change; a number prints as before. The two lines after this show that the
  // transform runs first and raw output applies to what it selected.
  EXPECT_EQ(Show("12", "json", /*raw_output=*/true), "12\n");
  EXPECT_EQ(Show(R"({"id":"msg_1"})", "json", false, "id"), "\"msg_1\"\n");
  EXPECT_EQ(Show(R"({"id":"msg_1"})", "json", true, "id"), "msg_1\n");
}

TEST_F(OutputFormatTest, Failures) {
  Value v = Value::Parse(R"({"a":1})");
  StringWriter out;
  ShowJSONOpts opts;
  opts.stdout_writer = &out;
  opts.format = "Table";
  base::Status s = ShowJSON(v.view(), opts);
  ASSERT_FALSE(s);
  // The message repeats the name as it was typed, capital included, although format names match in
  // any letter case.
  EXPECT_EQ(s.error().message(),
            "Invalid format: Table, valid formats are: auto, explore, json, jsonl, pretty, raw, "
            "yaml");
  opts.format = "json";
  opts.transform = "missing";
  s = ShowJSON(v.view(), opts);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "--transform: no field missing in the reply:\n{\"a\":1}");
  // Both failed calls shared this writer, so one check shows that neither printed anything before
  // it failed.
  EXPECT_EQ(out.text(), "");
  // The list printer's road: a transform that selects nothing shows the whole item.
  base::Result<std::string> item = FormatJSON(v.view(), opts);
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, "{\n  \"a\": 1\n}\n");
}

TEST_F(OutputFormatTest, ExploreOffATerminalFallsBackToJSON) {
  Value v = Value::Parse("[1]");
  // The fallback happens either way; the warning appears only when the format was asked for
  // explicitly.
  for (bool explicit_format : {false, true}) {
    StringWriter out, err;
    ShowJSONOpts opts;
    opts.format = "EXPLORE";
    opts.explicit_format = explicit_format;
    opts.stdout_writer = &out;
    opts.stderr_writer = &err;
    ASSERT_TRUE(ShowJSON(v.view(), opts));
    EXPECT_EQ(out.text(), "[1]\n");
    EXPECT_EQ(err.text(), explicit_format ? "Warning: Output format 'explore' not supported for "
                                            "non-terminal output; falling back to 'json'\n"
                                          : "");
  }
}

TEST_F(OutputFormatTest, YAMLListItemIsOneSequenceElement) {
  Value v = Value::Parse(R"({"a":1,"b":2})");
  StringWriter out;
  ShowJSONOpts opts;
  opts.format = "yaml";
  opts.is_list_item = true;
  opts.stdout_writer = &out;
  base::Result<std::string> bytes = FormatJSON(v.view(), opts);
  ASSERT_TRUE(bytes);
  // An empty result does not mean that nothing was shown: for yaml the bytes go to stdout_writer,
  // so a caller has to look there too.
  EXPECT_EQ(*bytes, "");  // already written
  EXPECT_EQ(out.text(), "- a: 1\n  b: 2\n");
}

TEST_F(OutputFormatTest, ControlCharactersPassIntoPipesUnchanged) {
  // Output into a buffer, colours off, standard output of the test not a terminal.
  if (isatty(1)) GTEST_SKIP() << "standard output is a terminal";
  // The escape stays as its six characters; no real ESC byte is produced.
  EXPECT_EQ(Show(R"(["\u001b"])", "json"), "[\"\\u001b\"]\n");
  // "pretty" always draws the safe text.
  std::string pretty = Show(R"(["\u001b"])", "pretty");
  EXPECT_NE(pretty.find("\\x1b"), std::string::npos);
}

TEST_F(OutputFormatTest, ColoursOfTheJSONPrinter) {
  // Replaces the NO_COLOR that SetUp put in place.
  SetColorEnvironment({{"FORCE_COLOR", "1"}});
  const std::string R = "\x1b[0m";
  // One string takes several colours: the opening quote and letter are green, the escape magenta,
  // the closing quote green again. Each coloured piece ends with its own reset, and commas, colons
  // and indentation stay plain. The empty array is two separately coloured brackets.
  std::string got = Show(R"({"k":"a\u00e9","n":-1.5,"t":true,"z":null,"l":[]})", "json");
  std::string expected =
      "\x1b[1m{" + R + "\n" + "  \x1b[1m\x1b[94m\"k\"" + R + ": \x1b[32m\"a" + R +
      "\x1b[35m\\u00e9" + R + "\x1b[32m\"" + R + ",\n" + "  \x1b[1m\x1b[94m\"n\"" + R +
      ": \x1b[33m-1.5" + R + ",\n" + "  \x1b[1m\x1b[94m\"t\"" + R + ": \x1b[36mtrue" + R + ",\n" +
      "  \x1b[1m\x1b[94m\"z\"" + R + ": \x1b[2mnull" + R + ",\n" + "  \x1b[1m\x1b[94m\"l\"" + R +
      ": \x1b[1m[" + R + "\x1b[1m]" + R + "\n" + "\x1b[1m}" + R + "\n";
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Show("[1]", "jsonl"), "\x1b[1m[" + R + "\x1b[33m1" + R + "\x1b[1m]" + R + "\n");
}

// Runs `work` on a thread with a stack of `bytes`, far smaller than a main thread's, so that a
// printer that recursed once per level would overflow it at the depths used here.
void OnSmallStack(size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // pthread_create takes a plain void*, so the const is cast away here and put back inside `run`.
  // Passing the address of `work` is sound because the join below keeps this call from returning
  // while the thread uses it.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Nested(3) is "[[[]]]": twice `depth` bytes, with an empty array innermost.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every format prints deep values without native recursion, and the indented ones refuse a
// value past the parser's nesting limit with its error rather than printing a text that grows
// with the square of the depth.
TEST_F(OutputFormatTest, DeepNesting) {
  struct Case {
    const char* format;
    bool colors;
    bool indented;  // refuses nesting past the limit
  };
  const Case cases[] = {
      {"json", false, true},   {"json", true, true},  {"auto", false, true},
      {"pretty", false, true}, {"yaml", false, true}, {"jsonl", false, false},
      {"jsonl", true, false},  {"raw", false, false},
  };
  const std::string under = Nested(3000);
  // The object around the arrays adds one level, which makes the value exactly one deeper than
  // kMaxDepth.
  const std::string over = "{\"a\":" + Nested(json::kMaxDepth) + "}";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.colors ? " coloured" : ""));
    ShowJSONOpts opts;
    opts.format = c.format;
    // Hands the colour choice over directly, so a coloured case works despite the fixture's
    // NO_COLOR.
    opts.decided = ShowJSONOpts::Decisions{.output_colors = c.colors, .use_colors = c.colors};
    StringWriter out;
    opts.stdout_writer = &out;  // yaml writes here
    // 128 KiB over 3000 levels leaves about 43 bytes a level, too little for a recursive call. A
    // failed ASSERT inside leaves only this lambda, and the loop goes on to the next case.
    OnSmallStack(128 * 1024, [&] {
      Value v = Value::Parse(under);
      base::Result<std::string> shown = FormatJSON(v.view(), opts);
      ASSERT_TRUE(shown) << shown.error().message();
      // Every level shows in every format.
      EXPECT_GE(shown->size() + out.text().size(), 3000u);

      Value deep = Value::Parse(over);
      base::Result<std::string> refused = FormatJSON(deep.view(), opts);
      if (c.indented) {
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(), "invalid character '[' exceeded max depth");
      } else {
        ASSERT_TRUE(refused);
        // Bounds the growth to linear. A coloured bracket takes 9 bytes (4 for bold, 1 for itself,
        // 4 for the reset), which stays under 12 for each input byte.
        EXPECT_LT(refused->size(), 12 * over.size());
      }
    });
  }
}

}  // namespace
}  // namespace kiv::cli::output
