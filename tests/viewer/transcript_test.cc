// The transcript's rows, drawn without colour so the tests read the text: turn headers and what
// counts as a turn for the next one, the detail switch, the approval body, boxes, idle gaps, and
// which cached nodes are drawn again.
#include "viewer/timeline/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer_fixture.h"

namespace kiv::viewer::timeline {
namespace {

using testing::At;
using testing::E;

std::string Ev(std::string_view id, std::string_view type, int second,
               std::string_view extra = "") {
  std::string json = "{\"id\":\"" + std::string(id) + "\",\"type\":\"" + std::string(type) + "\"";
  if (second >= 0) json += ",\"processed_at\":\"" + At(second) + "\"";
  if (!extra.empty()) json += "," + std::string(extra);
  return json + "}";
}

std::string Text(std::string_view text) {
  return R"("content":[{"type":"text","text":")" + std::string(text) + "\"}]";
}

Fold FoldOf(const std::vector<std::string>& events) {
  Fold fold;
  for (const std::string& e : events) fold.Upsert(E(e));
  return fold;
}

RenderOpts Opts(int width = 40, bool verbose = false) {
  return RenderOpts{width, verbose, "Bot", "*", base::Time()};
}

std::vector<std::string> Rows(const Fold& fold, const RenderOpts& opts) {
  Transcript transcript;
  std::string out = transcript.Render(fold.Nodes(), 0, opts).first;
  std::vector<std::string> rows;
  size_t start = 0;
  for (size_t at; (at = out.find('\n', start)) != std::string::npos; start = at + 1) {
    rows.push_back(out.substr(start, at - start));
  }
  rows.push_back(out.substr(start));
  return rows;
}

// Two turns, the first ended by its request, with a status marker between them that only the
// detail view shows.
const std::vector<std::string> kTwoTurns = {
    Ev("s1", "span.model_request_start", 1),
    Ev("m1", "agent.message", 2, Text("one")),
    Ev("e1", "span.model_request_end", 3,
       R"("model_request_start_id":"s1","model_usage":{"input_tokens":1500,"output_tokens":20})"),
    Ev("i1", "session.status_idle", 4),
    Ev("s2", "span.model_request_start", 5),
    Ev("m2", "agent.message", 6, Text("two")),
};

TEST(TranscriptTest, AFollowingTurnRepeatsNoHeaderAndHiddenNodesChangeNothing) {
  EXPECT_EQ(Rows(FoldOf(kTwoTurns), Opts()),
            (std::vector<std::string>{"", " ● Bot", " │ one", "", " │ two"}));
  // A turn that draws nothing is no turn for the header of the next.
  Fold empty_turn =
      FoldOf({Ev("s1", "span.model_request_start", 1),
              Ev("e1", "span.model_request_end", 2, R"("model_request_start_id":"s1")"),
              Ev("i1", "session.status_idle", 3), Ev("s2", "span.model_request_start", 4),
              Ev("m2", "agent.message", 5, Text("two"))});
  EXPECT_EQ(Rows(empty_turn, Opts()), (std::vector<std::string>{"", " ● Bot", " │ two"}));
}

TEST(TranscriptTest, TheDetailViewShowsMarkersUsageAndExpandedCalls) {
  std::vector<std::string> events = kTwoTurns;
  events.push_back(Ev("t1", "agent.tool_use", 7, R"("name":"bash","input":{"command":"ls"})"));
  events.push_back(
      Ev("r1", "agent.tool_result", 8,
         R"("tool_use_id":"t1","is_error":true,"content":[{"type":"text","text":"no such dir"}])"));
  Fold fold = FoldOf(events);
  Transcript transcript;
  std::string plain = transcript.Render(fold.Nodes(), 0, Opts()).first;
  EXPECT_NE(plain.find("▸ $ bash  ls"), std::string::npos) << plain;
  EXPECT_NE(plain.find(" Error  no such dir"), std::string::npos) << plain;  // the collapsed row
  EXPECT_EQ(plain.find("session.status_idle"), std::string::npos);
  // The switch alone redraws every node.
  std::string detail = transcript.Render(fold.Nodes(), 1000, Opts(40, true)).first;
  EXPECT_NE(detail.find(" · session.status_idle"), std::string::npos) << detail;
  EXPECT_NE(detail.find("↑1.5k ↓20"), std::string::npos) << detail;
  EXPECT_NE(detail.find("▾ $ bash  ls"), std::string::npos) << detail;
  EXPECT_NE(detail.find("│ $ ls"), std::string::npos) << detail;
  EXPECT_NE(detail.find("│ no such dir"), std::string::npos) << detail;
  EXPECT_EQ(detail.find(" Error  no such dir"), std::string::npos) << detail;
}

TEST(TranscriptTest, ACallAwaitingApprovalShowsItsWholeBodyWithoutTheDetailView) {
  std::string lines;
  for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\\n";
  Fold fold = FoldOf({Ev(
      "t1", "agent.tool_use", 1,
      R"("name":"write","evaluated_permission":"ask","input":{"description":"save","file_path":"a.txt","content":")" +
          lines + "\"}")});
  std::vector<std::string> rows = Rows(fold, Opts(60));
  // The payload comes first in the preview, and all 20 lines show: no dense cut.
  EXPECT_NE(rows.at(2).find("▾ ✎ write  a.txt"), std::string::npos) << rows.at(2);
  EXPECT_NE(rows.at(2).find("* awaiting approval"), std::string::npos) << rows.at(2);
  EXPECT_EQ(rows.size(), 3u + 1 + 20);
  EXPECT_EQ(rows.back(), " │ │ line 19");
}

TEST(TranscriptTest, BoxesIdleGapsAndNarrowTerminals) {
  // 65 minutes after the idle event: At counts within the hour, so the time is written out.
  const std::string later = R"("processed_at":"2024-01-01T11:05:02.000Z")";
  Fold fold =
      FoldOf({Ev("x1", "session.error", 1,
                 R"("error":{"type":"a_very_long_error_type_name","message":"it broke"})"),
              Ev("i1", "session.status_idle", 2), Ev("r1", "session.status_running", -1, later),
              Ev("u1", "user.message", -1, later + "," + Text("hi"))});
  std::vector<std::string> rows = Rows(fold, Opts(20));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "",
                      " ┌ Error  a_very_long_error_type_name  ",  // wider than 17: no fill
                      " │ it broke",
                      " └" + std::string("───────────────"),
                      "",
                      " ╌╌ Session idle · 1h 05m ",
                      "",
                      " ● User",
                      " │ hi",
                  }));
}

TEST(TranscriptTest, OnlyChangedAndAnimatedNodesAreDrawnAgain) {
  Fold fold =
      FoldOf({Ev("u1", "user.message", 1, Text("hi")), Ev("s1", "span.model_request_start", 2)});
  Transcript transcript;
  RenderOpts opts = Opts();
  auto [first, animating] = transcript.Render(fold.Nodes(), 0, opts);
  EXPECT_TRUE(animating);
  EXPECT_NE(first.find(" │ * Generating…"), std::string::npos) << first;
  // The open turn follows the spinner; the kept user node is not drawn again.
  opts.spinner_frame = "+";
  std::vector<Node> changed = fold.Nodes();
  changed[0].event = E(Ev("u1", "user.message", 1, Text("edited")));
  std::string next = transcript.Render(changed, 2, opts).first;
  EXPECT_NE(next.find(" │ + Generating…"), std::string::npos) << next;
  EXPECT_NE(next.find(" │ hi"), std::string::npos) << next;
  EXPECT_NE(transcript.Render(changed, 0, opts).first.find(" │ edited"), std::string::npos);
}

}  // namespace
}  // namespace kiv::viewer::timeline
