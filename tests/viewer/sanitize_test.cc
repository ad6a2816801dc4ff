/*
 * Checks how event text is prepared for a terminal. Sanitize deletes control sequences and
 * direction marks, ShowHidden spells invisible characters out as escapes, and EventText picks the
 * readable part of an event by its type, with terminal sequences removed as well.
 */
#include "viewer/timeline/sanitize.h"

#include <gtest/gtest.h>

#include "viewer/timeline/event_text.h"
#include "viewer_fixture.h"

namespace kiv::viewer::timeline {
namespace {

using testing::E;

// A sequence goes as a whole, parameters included, and a title sequence without an end takes the
// rest of the string with it. Zero-width space is kept here, though ShowHidden escapes it.
TEST(SanitizeTest, RemovesWhatActsOnTheTerminal) {
  // One input is split into two literals because a hex escape takes in every hex digit that
  // follows, so the 7 would otherwise become part of it.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text\twith tab\nand line", "plain text\twith tab\nand line"},
      {"\x1b[31mred\x1b[0m word", "red word"},
      {"a\x1b]8;;http://x\x07link\x1b]8;;\x07z", "alinkz"},
      {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\z", "alinkz"},
      {"keep\x1b]0;title without end", "keep"},
      {"line\r\nnext", "line\nnext"},
      {"x\u202Ey", "xy"},
      {"x\u2067y", "xy"},
      {"zero\u200Bwidth", "zero\u200Bwidth"},
      {"a\x85z", "az"},
      {"a\xFFz", "a\xFFz"},
      {"c1 \u0085 gone", "c1  gone"},
      {"del\x7f", "del"},
      {"lone esc\x1b", "lone esc"},
      {"esc \x1b"
       "7save",
       "esc save"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sanitize(c.in), c.want) << c.in;
}

// Tab and newline pass through. Other characters get the shortest form that fits: a named escape,
// two hex digits, four, or eight for a character beyond U+FFFF.
TEST(SanitizeTest, ShowHiddenEscapesInvisibleCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bash", "bash"},
      {"x\u202Ey", "x\\u202ey"},
      {"zero\u200Bwidth", "zero\\u200bwidth"},
      {"a\x85z", "a\\x85z"},
      {"a\xFFz", "a\xFFz"},
      {"cr\rbell\a", "cr\\rbell\\a"},
      {"esc\x1b", "esc\\x1b"},
      {"tag\U000E0041", "tag\\U000e0041"},
      {"keep\ttab\nline", "keep\ttab\nline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowHidden(c.in), c.want) << c.in;
    // What ShowHidden leaves, Sanitize keeps.
    if (c.in.find('\xFF') == std::string::npos) {
      EXPECT_EQ(Sanitize(ShowHidden(c.in)), c.want);
    }
  }
}

// Text blocks are joined by a newline, nested tool results are opened, and images add nothing. A
// deny_message counts only with a denial, and an unknown confirmation result gives no text. A tool
// use falls back to its remaining fields as compact JSON, without id, type, time and thread.
TEST(EventTextTest, TextByEventType) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"id":"1","type":"agent.message","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})",
       "a\nb"},
      {R"({"id":"1","type":"user.message","content":"plain"})", "plain"},
      {R"({"id":"1","type":"user.tool_result","content":[{"type":"tool_result","content":[{"type":"text","text":"inner"}]},{"type":"image"}]})",
       "inner"},
      {R"({"id":"1","type":"session.error","error":{"type":"x","message":"boom"}})", "boom"},
      {R"({"id":"1","type":"user.define_outcome","description":"goal"})", "goal"},
      {R"({"id":"1","type":"span.outcome_evaluation_end","explanation":"why"})", "why"},
      {R"({"id":"1","type":"user.tool_confirmation","result":"allow","deny_message":"x"})",
       "Allowed"},
      {R"({"id":"1","type":"user.tool_confirmation","result":"deny"})", "Denied"},
      {R"({"id":"1","type":"user.tool_confirmation","result":"deny","deny_message":"no"})",
       "Denied — no"},
      {R"({"id":"1","type":"user.tool_confirmation","result":"maybe"})", ""},
      {R"({"id":"1","type":"session.status_idle","stop_reason":{"type":"end_turn"}})", ""},
      {R"({"id":"1", "type":"agent.tool_use", "processed_at":"x", "session_thread_id":"t", "name":"bash", "input":{"command": "ls -l"}})",
       R"({"name":"bash","input":{"command":"ls -l"}})"},
      {R"({"id":"1","type":"session.usage","processed_at":"x"})", ""},
      {R"({"id":"1","type":"agent.message","content":[{"type":"text","text":"\u001b[2Jhi"}]})",
       "hi"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventText(E(c.json)), c.want) << c.json;
}

}  // namespace
}  // namespace kiv::viewer::timeline
