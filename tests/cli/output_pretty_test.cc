// The boxed "pretty" view.
#include <gtest/gtest.h>

#include "cli/output/pretty.h"
#include "cli/output/show_json.h"
#include "term/color.h"

namespace kiv::cli::output {
namespace {

// Renders JSON with RenderJSONWithWidth and compares it with a box that Box builds on its own from
// the expected lines, or searches it for escape sequences in the colour test. The default colour
// profile is shared by the whole process, so SetUp turns styles off before each test, which keeps
// the plain comparisons free of escapes. The expected width is passed to Box by hand, so a wrong
// width in the renderer shows up as a mismatch.
class PrettyTest : public ::testing::Test {
 protected:
  void SetUp() override { term::SetDefaultColorProfile(term::ColorProfile::kNone); }
  // Undoes the switch to 256 colours made by StylesFollowTheColourProfile, so tests outside this
  // fixture do not inherit it.
  void TearDown() override { term::SetDefaultColorProfile(term::ColorProfile::kNone); }

  static std::string Render(std::string_view title, const std::string& json, int width = 80) {
    Value v = Value::Parse(json);
    return RenderJSONWithWidth(title, v.view(), width);
  }

  // The box around `lines`, each filled with blanks to the widest.
  static std::string Box(std::string_view title, const std::vector<std::string>& lines,
                         size_t widest) {
    std::string edge;
    // The two extra cells cover the blank on each side of the text. The line character takes three
    // bytes in UTF-8, so it is appended in a loop and not with the fill constructor, which repeats
    // a single char.
    for (size_t i = 0; i < widest + 2; ++i) edge += "─";
    std::string out = "  " + std::string(title) + "\n╭" + edge + "╮\n";
    for (const std::string& line : lines) {
      // `widest` must be at least the cells of each line: the subtraction is unsigned and would
      // wrap to a huge count.
      out += "│ " + line + std::string(widest - Cells(line), ' ') + " │\n";
    }
    return out + "╰" + edge + "╯";
  }
  static size_t Cells(const std::string& s) {
    size_t n = 0;
    // Skips UTF-8 continuation bytes (10xxxxxx), so "…" counts as 1 and not 3. This equals screen
    // cells just for characters one cell wide.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
};

TEST_F(PrettyTest, WorkedExample) {
  std::string json = R"({"id":"msg_1","type":"message","content":[{"type":"text","text":"Hello"}],
    "usage":{"input_tokens":10,"output_tokens":5},"stop_sequence":null,"done":true,
    "tags":[],"meta":{}})";
  // The width 19 comes from "stop_sequence: null". An empty array has a blank after its label, an
  // empty object has none.
  EXPECT_EQ(Render("Message", json),
            Box("Message",
                {"id: msg_1", "type: message", "content:", "  1.", "    type: text",
                 "    text: Hello", "usage:", "  input_tokens: 10", "  output_tokens: 5",
                 "stop_sequence: null", "done: yes", "tags: (none)", "meta:(empty)"},
                19));
}

TEST_F(PrettyTest, ArraysNumberTheirItems) {
  std::string json = R"(["alpha","bravo","charlie","delta","echo","foxtrot","golf","hotel",
    "india","juliet","kilo","lima"])";
  std::vector<std::string> lines;
  const char* names[] = {"alpha", "bravo", "charlie", "delta",  "echo", "foxtrot",
                         "golf",  "hotel", "india",   "juliet", "kilo", "lima"};
  for (int i = 0; i < 12; ++i) {
    std::string label = std::to_string(i + 1) + ".";
    // Labels are padded to the longest one, "12.", plus a blank: "1." gets two blanks and "12."
    // gets one. The widest line is 4 + 7 = 11 cells, from "charlie" and "foxtrot".
    lines.push_back(label + std::string(4 - label.size(), ' ') + names[i]);
  }
  EXPECT_EQ(Render("T", json), Box("T", lines, 11));
  EXPECT_EQ(Render("T", R"([{},[],""])"), Box("T", {"1.(empty)", "2. (none)", "3. (empty)"}, 10));
}

TEST_F(PrettyTest, ScalarsAndPlaceholders) {
  EXPECT_EQ(Render("T", "1e3"), Box("T", {"1e3"}, 3));
  EXPECT_EQ(Render("T", "false"), Box("T", {"no"}, 2));
  EXPECT_EQ(Render("T", "{}"), Box("T", {"(empty)"}, 7));
  EXPECT_EQ(Render("T", "[]"), Box("T", {" (none)"}, 7));
  EXPECT_EQ(Render("T", ""), Box("T", {"Invalid JSON"}, 12));
  // The second line of a text starts at the left edge of the box and is not indented under the
  // value.
  EXPECT_EQ(Render("T", R"({"a":"x\ny"})"), Box("T", {"a: x", "y"}, 4));
}

TEST_F(PrettyTest, LongStringsAreCutAtTheInnerWidth) {
  // Inner width 76: "text: " takes 6 cells, leaving 70.
  std::string exact(70, 'a'), wider(71, 'a');
  EXPECT_EQ(Render("T", "{\"text\":\"" + exact + "\"}"), Box("T", {"text: " + exact}, 76));
  // 71 cells are one too many, so 69 letters and the ellipsis fill the 70.
  EXPECT_EQ(Render("T", "{\"text\":\"" + wider + "\"}"),
            Box("T", {"text: " + std::string(69, 'a') + "…"}, 76));
  // The cells of a text with line breaks are counted over the whole text: the cut drops the
  // lines after it.
  std::string lines = "short\\n" + std::string(100, 'a') + "\\nlast";
  // "short" uses 5 of the 70 cells, the line break none, 64 letters and the ellipsis the other 65.
  EXPECT_EQ(Render("T", "{\"text\":\"" + lines + "\"}"),
            Box("T", {"text: short", std::string(64, 'a') + "…"}, 65));
}

TEST_F(PrettyTest, StylesFollowTheColourProfile) {
  term::SetDefaultColorProfile(term::ColorProfile::kAnsi256);
  std::string out = Render("T", R"({"n":1,"s":"x","b":true,"z":null})");
  EXPECT_NE(out.find("  \x1b[1mT\x1b[0m\n"), std::string::npos);
  // The colon is styled together with the key, while the blank before the value stays outside both
  // styles.
  EXPECT_NE(out.find("\x1b[38;5;75mn:\x1b[0m \x1b[38;5;215m1\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;5;113mx\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;5;207myes\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[3;38;5;245mnull\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("\x1b[38;5;63m╭"), std::string::npos);
}

}  // namespace
}  // namespace kiv::cli::output
