/*
 * Checks how a tool call event becomes text for the viewer: its kind and name, its one-line
 * previews, its body lines and their dense cut. `Use` and `ToolUse` build the events from JSON,
 * and the tests pass them alone or in a `ToolCall` with an optional decision and result. `Dump`
 * flattens the returned lines so that a whole body compares as one string. Input with a repeated
 * key loses the tool's own layout and is shown whole.
 */
#include "viewer/timeline/tool_display.h"

#include <gtest/gtest.h>

#include "viewer_fixture.h"

namespace kiv::viewer::timeline {
namespace {

using testing::E;

// `input` and `extra` go into the JSON as they stand: `input` must be a complete value, `extra`
// must be members without a leading comma, and a quote in `name` must already be escaped.
Event Use(std::string_view type, std::string_view name, std::string_view input,
          std::string_view extra = "") {
  std::string json = "{\"id\":\"t1\",\"type\":\"" + std::string(type) + "\",\"name\":\"" +
                     std::string(name) + "\",\"input\":" + std::string(input);
  if (!extra.empty()) json += "," + std::string(extra);
  return E(json + "}");
}

Event ToolUse(std::string_view name, std::string_view input, std::string_view extra = "") {
  return Use("agent.tool_use", name, input, extra);
}

// Kinds are printed as numbers, so the expected strings depend on the order of `LineKind`: 3 is an
// added line, 4 a removed one, 5 a failed result, 8 a denial.
std::string Dump(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += std::to_string(static_cast<int>(l.kind)) + "|" + l.text + "\n";
  return out;
}

TEST(ToolDisplayTest, KindsAndNames) {
  // `agent_bash` loses its prefix and has the kind `bash`, but a custom tool named `bash` has
  // none. A zero-width space also keeps a name from matching, and it is spelled out in the display
  // name.
  struct Case {
    Event use;
    std::string kind, name;
  } cases[] = {
      {ToolUse("agent_bash", "{}"), "bash", "bash"},
      {ToolUse("multi_edit", "{}"), "edit", "multi_edit"},
      {ToolUse("str_replace_editor", "{}"), "edit", "str_replace_editor"},
      {ToolUse("computer_web_fetch", "{}"), "web_fetch", "web_fetch"},
      {ToolUse("lookup", "{}"), "", "lookup"},
      {Use("agent.custom_tool_use", "bash", "{}"), "", "bash"},
      {Use("agent.mcp_tool_use", "mcp_search", "{}", R"("mcp_server_name":"docs")"), "",
       "docs/search"},
      {Use("agent.mcp_tool_use", "mcp_search", "{}"), "", "search"},
      {ToolUse("ba\u200Bsh \x1b[31m x", "{}"), "", "ba\\u200bsh \\x1b[31m x"},
      {ToolUse("bash", R"({"command":"a","command":"b"})"), "", "bash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToolKind(c.use), c.kind) << c.use.RawJSON();
    EXPECT_EQ(ToolDisplayName(c.use), c.name) << c.use.RawJSON();
  }
}

TEST(ToolDisplayTest, Previews) {
  std::string long_command(150, 'x');
  // The description wins over the command here, while the payload preview keeps to the command and
  // folds the newline and tab into one space.
  EXPECT_EQ(ToolPreview(ToolUse("bash", R"({"command":"ls\n\t-l","description":"list"})")), "list");
  EXPECT_EQ(ToolPayloadPreview(ToolUse("bash", R"({"command":"ls\n\t-l","description":"list"})")),
            "ls -l");
  EXPECT_EQ(ToolPreview(ToolUse("bash", "{\"command\":\"" + long_command + "\"}")),
            std::string(100, 'x') + "…");
  EXPECT_EQ(ToolPreview(ToolUse("bash", R"({"command":"a","command":"b"})")),
            R"({"command":"a","command":"b"})");
  EXPECT_EQ(ToolPreview(ToolUse("bash", R"({"other":1})")), "");
}

TEST(ToolDisplayTest, BodiesByClass) {
  // Changing `b` to `B` between `a` and `c` yields the path, unchanged `a`, `-b`, `+B` and
  // unchanged `c`. With several edits, `@@` stands between them. A missing field still gives a
  // line, such as `(no path)`.
  struct Case {
    const char* name;
    Event use;
    std::string want;
  } cases[] = {
      {"bash with two lines", ToolUse("bash", R"({"command":"cd x\nls"})"), "1|$ cd x\n1|ls\n"},
      {"bash without command", ToolUse("bash", R"({})"), "1|$ \n"},
      {"grep with path", ToolUse("grep", R"({"pattern":"foo","path":"src"})"), "1|foo  in src\n"},
      {"grep without pattern", ToolUse("grep", R"({"path":"src"})"), "1|(none)  in src\n"},
      {"glob", ToolUse("glob", R"({"pattern":"*.cc"})"), "1|*.cc\n"},
      {"read without path", ToolUse("read", R"({})"), "0|(no path)\n"},
      {"write empty", ToolUse("write", R"({"file_path":"a.txt","content":""})"),
       "0|a.txt\n2|(empty)\n"},
      {"edit middle line",
       ToolUse("edit", R"({"path":"f","old_str":"a\nb\nc","new_str":"a\nB\nc"})"),
       "0|f\n2| a\n4|-b\n3|+B\n2| c\n"},
      {"two edits",
       ToolUse(
           "edit",
           R"({"path":"f","edits":[{"old_string":"a","new_string":"b"},{"old_string":"c","new_string":"d"}]})"),
       "0|f\n4|-a\n3|+b\n0|@@\n4|-c\n3|+d\n"},
      {"web fetch with prompt", ToolUse("web_fetch", R"({"url":"u","prompt":"p"})"),
       "1|u\n1|↳ p\n"},
      {"web search", ToolUse("web_search", R"({"query":"q"})"), "1|\"q\"\n"},
      {"other built-in with script", ToolUse("python", R"({"code":"print 1"})"), "1|print 1\n"},
      {"other built-in without script", ToolUse("lookup", R"({"a":1})"),
       "2|{\n2|  \"a\": 1\n2|}\n"},
      {"custom tool shows whole input", Use("agent.custom_tool_use", "bash", R"({"command":"x"})"),
       "2|{\n2|  \"command\": \"x\"\n2|}\n"},
      {"repeated key shows whole input", ToolUse("bash", R"({"command":"a","command":"b"})"),
       "2|{\n2|  \"command\": \"a\",\n2|  \"command\": \"b\"\n2|}\n"},
      {"hidden characters are shown", ToolUse("bash", R"({"command":"rm \u202e x"})"),
       "1|$ rm \\u202e x\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(ToolBody({c.use, {}, {}})), c.want) << c.name;
}

TEST(ToolDisplayTest, AwaitingApprovalListsFurtherMembers) {
  std::string ask = R"("evaluated_permission":"ask")";
  // The command is already on the `$` line, so only `timeout` and `env` follow as raw members; the
  // description is not listed.
  ToolCall call{
      ToolUse("bash", R"({"description":"d","command":"ls","timeout":5,"env":{"A":"1"}})", ask),
      {},
      {}};
  EXPECT_EQ(Dump(ToolBody(call)), "1|$ ls\n2|\"timeout\": 5\n2|\"env\": {\"A\":\"1\"}\n");
  // An edit that only adds a trailing newline shows unchanged lines and lists its members.
  ToolCall edit{ToolUse("edit", R"({"path":"f","old_str":"a","new_str":"a\n"})", ask), {}, {}};
  // The diff lines show nothing but `a`, so the quoted strings are what reveals the added newline
  // to whoever approves the call.
  EXPECT_EQ(Dump(ToolBody(edit)), "0|f\n2| a\n2|\"old_str\": \"a\"\n2|\"new_str\": \"a\\n\"\n");
}

TEST(ToolDisplayTest, DecisionAndResult) {
  Event write = ToolUse("write", R"({"file_path":"a","content":"x"})");
  Event deny = E(
      R"({"id":"c","type":"user.tool_confirmation","tool_use_id":"t1","result":"deny","deny_message":"no"})");
  Event ok = E(
      R"({"id":"r","type":"user.tool_result","tool_use_id":"t1","content":[{"type":"text","text":"done"}]})");
  // Content may be a plain string as well as a list of blocks. The escape sequence in it is
  // dropped, which leaves `bad`.
  Event failed = E(
      R"({"id":"r","type":"user.tool_result","tool_use_id":"t1","is_error":true,"content":"bad\u001b[2J"})");
  Event image =
      E(R"({"id":"r","type":"user.tool_result","tool_use_id":"t1","content":[{"type":"image"}]})");
  Event empty = E(R"({"id":"r","type":"user.tool_result","tool_use_id":"t1","content":[]})");
  Event bash = ToolUse("bash", R"({"command":"ls"})");
  // The denial stands above the body, and `done` is not printed for this call, unlike the `bash`
  // call with the same result.
  EXPECT_EQ(Dump(ToolBody({write, deny, ok})), "8|Denied — no\n0|a\n2|x\n");
  EXPECT_EQ(Dump(ToolBody({write, {}, failed})), "0|a\n2|x\n5|bad\n");
  EXPECT_EQ(Dump(ToolBody({bash, {}, ok})), "1|$ ls\n2|done\n");
  EXPECT_EQ(Dump(ToolBody({bash, {}, image})), "1|$ ls\n6|(non-text content)\n");
  EXPECT_EQ(Dump(ToolBody({bash, {}, empty})), "1|$ ls\n");
}

TEST(ToolDisplayTest, TruncateDense) {
  std::vector<Line> twenty(20, Line{LineKind::kText, "x"});
  // Twelve lines are kept and a note is added, which makes 13; the note's 8 is 20 less 12.
  std::vector<Line> cut = TruncateDense(twenty);
  ASSERT_EQ(cut.size(), 13u);
  EXPECT_EQ(cut.back(), (Line{LineKind::kNote, "… 8 more lines · 12 of 20 shown"}));

  // Length is limited as well as line count: 2500 characters are cut to 2000, and the note appears
  // although no whole line was dropped.
  std::vector<Line> one{{LineKind::kText, std::string(2500, 'y')}};
  cut = TruncateDense(one);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text, std::string(2000, 'y'));
  EXPECT_EQ(cut[1].text, "… 0 more lines · 1 of 1 shown");

  std::vector<Line> three(3, Line{LineKind::kText, "z"});
  EXPECT_EQ(TruncateDense(three), three);
}

}  // namespace
}  // namespace kiv::viewer::timeline
