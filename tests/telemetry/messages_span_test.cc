// What a messages create span records beyond the tables: token sums, and the recorder that
// follows a streamed reply event by event.
#include "kiv/telemetry/messages_span.h"

#include <gtest/gtest.h>

#include <kiv/http/string_body.h>

#include "recording.h"

namespace kiv::telemetry {
namespace {

TEST(TokenSumsTest, InputIncludesCacheAndCompactionSumsOnlyCompaction) {
  struct Case {
    const char* name;
    const char* reply;
    bool compaction;
    std::vector<std::pair<std::string, int64_t>> want;
  };
  // The two compaction entries give 10 + 1 + 20 + 2 = 33 input and 4 + 6 = 10 output tokens. The
  // message entry's 100s stay out of that, and the plain input sum comes from the top-level 1
  // alone.
  const char* iterations = R"({"usage":{"input_tokens":1,"iterations":[
      {"type":"compaction","input_tokens":10,"cache_read_input_tokens":1,"output_tokens":4},
      {"type":"message","input_tokens":100,"output_tokens":100},
      {"type":"compaction","input_tokens":20,"cache_creation_input_tokens":2,"output_tokens":6}]}})";
  // Input is the sum of plain, cache read and cache write tokens: 10 + 5 + 2 = 17. A null
  // input_tokens gives no attribute at all, not a sum of the 5 cached tokens.
  const Case cases[] = {
      {"cache reads and writes",
       R"({"usage":{"input_tokens":10,"cache_read_input_tokens":5,"cache_creation_input_tokens":2}})",
       true,
       {{"gen_ai.usage.input_tokens", 17}}},
      {"null input", R"({"usage":{"input_tokens":null,"cache_read_input_tokens":5}})", true, {}},
      {"compaction entries only",
       iterations,
       true,
       {{"gen_ai.usage.input_tokens", 1},
        {"quorvelid.usage.compaction.input_tokens", 33},
        {"quorvelid.usage.compaction.output_tokens", 10}}},
      {"without the flag", iterations, false, {{"gen_ai.usage.input_tokens", 1}}},
      {"no iterations",
       R"({"usage":{"input_tokens":3}})",
       true,
       {{"gen_ai.usage.input_tokens", 3}}},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse(c.reply);
    std::vector<std::pair<std::string, int64_t>> got;
    for (const Attribute& a : TokenSumAttributes(doc.root(), c.compaction)) {
      got.emplace_back(a.key, std::get<int64_t>(a.value));
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Builds one server-sent event; the blank line ends it. The data has to stay on one line, since a
// line break inside it would start a new field.
std::string Event(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}

// The stop reason "early" and the single output token must not reach the span: the tests expect
// both values to come from the later message_delta event.
const std::string kStart =
    Event("message_start",
          R"({"type":"message_start","message":{"id":"msg_1","model":"m-2","stop_reason":)"
          R"("early","usage":{"input_tokens":3,"output_tokens":1}}})");
const std::string kBlock =
    Event("content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
// The text goes into the JSON unescaped, so callers must pass text without quotes, backslashes or
// control characters.
std::string Delta(int index, std::string_view text) {
  return Event("content_block_delta",
               R"({"type":"content_block_delta","index":)" + std::to_string(index) +
                   R"(,"delta":{"type":"text_delta","text":")" + std::string(text) + "\"}}");
}
const std::string kDelta = Event(
    "message_delta",
    R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})");
const std::string kStop = Event("message_stop", R"({"type":"message_stop"})");

class StreamRecorderTest : public Recording {
 protected:
  // Reads `stream` through a traced body followed by the messages recorder.
  const SpanData& Follow(const std::string& stream, bool content) {
    Options o;
    o.enabled = true;
    o.content_mode = content ? "content" : "off";
    auto call = StartAPICallSpan(
        base::Context::Background(), "quorvelid.messages.create", [] { return Attributes{}; }, o);
    EXPECT_TRUE(call);
    http::Response r;
    r.status = 200;
    r.headers.Set("Content-Type", "text/event-stream");
    r.body = std::make_unique<http::StringBody>(stream);
    // Ties the observer and the span's end to r.body, so events are seen as the body is read. This
    // has to come before the first read.
    EndAPICallSpanWhenBodyEnds(
        call, r, MessagesStreamObserver(call, std::make_shared<MessagesCreateRequest>()));
    // The small buffer splits events across reads: the first line, "event: message_start", is
    // already 20 bytes long. The recorder has to join the pieces.
    char buf[16];
    while (true) {
      auto n = r.body->Read(buf, sizeof buf);
      // A failed read and a read of zero bytes, the end of the body, both stop the loop. The span
      // is looked up only after that, because it ends with the body.
      if (!n || *n == 0) break;
    }
    return Only();
  }
};

TEST_F(StreamRecorderTest, StartEventGivesNoStopReasonOrOutputTokensNorFirstChunk) {
  const SpanData& s = Follow(kStart + kBlock, false);
  EXPECT_EQ(StrAttr(s, "gen_ai.response.id"), "msg_1");
  EXPECT_EQ(StrAttr(s, "gen_ai.response.model"), "m-2");
  EXPECT_NE(Attr(s, "gen_ai.usage.input_tokens"), nullptr);
  EXPECT_EQ(Attr(s, "quorvelid.message.stop_reason"), nullptr);
  EXPECT_EQ(Attr(s, "gen_ai.usage.output_tokens"), nullptr);
  // A block start with empty text does not count as a first chunk, so no time is set before a
  // delta comes.
  EXPECT_EQ(Attr(s, "gen_ai.response.time_to_first_chunk"), nullptr);
  EXPECT_EQ(Attr(s, "gen_ai.output.messages"), nullptr);
}

TEST_F(StreamRecorderTest, CompleteStream) {
  const SpanData& s = Follow(kStart + kBlock + Delta(0, "hi") + kDelta + kStop, true);
  EXPECT_EQ(s.status, StatusCode::kOk);
  EXPECT_EQ(StrAttr(s, "quorvelid.message.stop_reason"), "end_turn");
  // The 5 comes from message_delta and replaces nothing recorded earlier, as the 1 in
  // message_start is passed over.
  EXPECT_EQ(std::get<int64_t>(*Attr(s, "gen_ai.usage.output_tokens")), 5);
  EXPECT_NE(Attr(s, "gen_ai.response.time_to_first_chunk"), nullptr);
  EXPECT_EQ(StrAttr(s, "gen_ai.output.messages"),
            R"([{"role":"assistant","parts":[{"type":"text","content":"hi"}]}])");
}

TEST_F(StreamRecorderTest, CutShortRecordsWhatArrivedOnlyWithContent) {
  // There is no message_delta or message_stop here: the body just ends. The two deltas are joined
  // into "half".
  const std::string cut = kStart + kBlock + Delta(0, "hal") + Delta(0, "f");
  EXPECT_EQ(StrAttr(Follow(cut, true), "gen_ai.output.messages"),
            R"([{"role":"assistant","parts":[{"type":"text","content":"half"}]}])");
  processor->spans.clear();
  EXPECT_EQ(Attr(Follow(cut, false), "gen_ai.output.messages"), nullptr);
  processor->spans.clear();
  // Nothing had started: no message to record.
  EXPECT_EQ(Attr(Follow(kBlock + Delta(0, "x"), true), "gen_ai.output.messages"), nullptr);
}

// Only block 0 was started, so the delta for index 3 has no place and the collected content is
// given up entirely, not recorded with a gap. The stop reason and token count come from
// message_delta and do not depend on it.
TEST_F(StreamRecorderTest, FailedAccumulationGivesUpContentButNotTheSums) {
  // A delta for a block that never started.
  const SpanData& s = Follow(kStart + kBlock + Delta(3, "lost") + kDelta + kStop, true);
  EXPECT_EQ(s.status, StatusCode::kOk);
  EXPECT_EQ(Attr(s, "gen_ai.output.messages"), nullptr);
  EXPECT_EQ(StrAttr(s, "quorvelid.message.stop_reason"), "end_turn");
  EXPECT_EQ(std::get<int64_t>(*Attr(s, "gen_ai.usage.output_tokens")), 5);
}

// A message may start with blocks of its own, of kinds this recorder does not know too: they
// are recorded first, as a whole reply holding them would be, and the stream's blocks are
// numbered after them, whether the stream ends or is cut short.
TEST_F(StreamRecorderTest, BlocksTheMessageStartsWithComeFirst) {
  // The message already holds two blocks, which take indexes 0 and 1, so the first streamed block
  // is number 2.
  const std::string start =
      Event("message_start",
            R"({"type":"message_start","message":{"id":"msg_1","model":"m-2","content":[)"
            R"({"type":"text","text":"prefilled"},{"type":"zz_block_v2","note":"newer kind"}],)"
            R"("usage":{"input_tokens":3,"output_tokens":1}}})");
  const std::string third =
      Event(
          "content_block_start",
          R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})") +
      Delta(2, " and more");
  // The unknown kind is recorded by its type alone, with quorvelid_ in front; its note field is
  // not copied.
  const std::string want =
      R"([{"role":"assistant","parts":[{"type":"text","content":"prefilled"},)"
      R"({"type":"quorvelid_zz_block_v2"},{"type":"text","content":" and more"}]}])";
  // Both streams must give the same parts: the first runs on to message_stop, the second ends
  // right after the delta.
  for (const auto& [name, stream] : {std::pair{"complete", start + third + kDelta + kStop},
                                     std::pair{"cut short", start + third}}) {
    processor->spans.clear();
    EXPECT_EQ(StrAttr(Follow(stream, true), "gen_ai.output.messages"), want) << name;
  }
}

}  // namespace
}  // namespace kiv::telemetry
