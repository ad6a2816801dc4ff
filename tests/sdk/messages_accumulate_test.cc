// Folding a scripted event stream into a whole message: typed state, the JSON text kept in
// step with it, the index rules, and a tool input that never became JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/api/beta_messages_stream.h>
#include <kiv/api/messages_stream.h>
#include <kiv/json/document.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk::messages {
namespace {

using Event = Owned<api::MessageStreamEventUnion>;

// The parsed event is a temporary that is gone once the return statement finishes, so whatever the
// tests read from the accumulator later has to outlive the event it came from.
base::Status Feed(MessageAccumulator& acc, const std::string& json) {
  return acc.Accumulate(*Event(json));
}

// ASSERT_TRUE needs a function returning void, and a failure leaves only this helper: the events
// after the failing one are not fed, while the calling test goes on. The event's text is printed
// to show which one was refused.
void FeedAll(MessageAccumulator& acc, const std::vector<std::string>& events) {
  for (const std::string& e : events) ASSERT_TRUE(Feed(acc, e)) << e;
}

// The content list is empty, so a stream that opens with this event numbers its first block 0. The
// usage figures 12, 1 and 4 differ from one another so that a later check can tell a kept value
// from a replaced one.
const char kStart[] =
    R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
    R"("model":"vorune-test-1","content":[],"stop_reason":null,"stop_sequence":null,)"
    R"("usage":{"input_tokens":12,"output_tokens":1,"cache_read_input_tokens":4}}})";

TEST(AccumulateTest, TextCitationsToolInputAndUsage) {
  MessageAccumulator acc;
  // The citation arrives between two text deltas and must not break the text, which still joins to
  // one string. For the tool, the pieces "", {"city": and "Oslo"} are appended in order; the empty
  // first piece adds nothing, and the {} of the start event is a placeholder, not a prefix of the
  // result.
  FeedAll(
      acc,
      {
          kStart,
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Oslo is "}})",
          // An event in pieces is in parentheses: no comma is missing.
          (R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta","citation":)"
           R"({"type":"char_location","cited_text":"cold","document_index":0,"document_title":null,)"
           R"("start_char_index":0,"end_char_index":4}}})"),
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"cold & <wet>"}})",
          R"({"type":"content_block_stop","index":0})",
          (R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1",)"
           R"("name":"get_weather","input":{}}})"),
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":""}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"city\": "}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"Oslo\"}"}})",
          R"({"type":"content_block_stop","index":1})",
          (R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},)"
           R"("usage":{"output_tokens":42,"input_tokens":null}})"),
          R"({"type":"message_stop"})",
      });
  // An ASSERT and not an EXPECT, because the lines below index blocks 0 and 1.
  ASSERT_EQ(acc.Content().size(), 2u);
  EXPECT_EQ(acc.Content()[0].text, "Oslo is cold & <wet>");
  // The space after the colon shows that the input is the joined pieces as they came, not a
  // reformatted value.
  EXPECT_EQ(acc.Content()[1].input, R"({"city": "Oslo"})");
  EXPECT_TRUE(acc.AllInputsValid());

  // The typed view reads the same message from the JSON text.
  Owned<api::Message> m = acc.Message();
  EXPECT_EQ(m->ID().value, "msg_1");
  EXPECT_EQ(m->StopReason().value, "tool_use");
  // Output tokens in the delta are a running total: 42 replaces the start's 1 and is not added to
  // it, which would give 43.
  EXPECT_EQ(m->Usage().value.OutputTokens().value, 42);
  EXPECT_EQ(m->Usage().value.InputTokens().value, 12);  // a null in the delta keeps the start's
  // The delta does not mention this count at all, and like the null above that leaves the start's
  // value in place.
  EXPECT_EQ(m->Usage().value.CacheReadInputTokens().value, 4);
  auto content = m->Content().value;
  ASSERT_EQ(content.size(), 2u);
  api::TextBlock text = content[0].AsText();
  EXPECT_EQ(text.Text().value, "Oslo is cold & <wet>");
  // The start event's block had no citations member, so the list exists only because the citations
  // delta created it.
  ASSERT_EQ(text.Citations().value.size(), 1u);
  EXPECT_EQ(text.Citations().value[0].AsCharLocation().CitedText().value, "cold");
  api::ToolUseBlock tool = content[1].AsToolUse();
  EXPECT_EQ(tool.Input().field.Raw(), R"({"city": "Oslo"})");
  // Comparing the whole text pins what the typed checks cannot see: members stay in the start
  // event's order, citations follow the text, & and < are not escaped, and the tool input keeps
  // its inner space. A stop_details member, sent by neither the start nor the delta, is added at
  // the end as null.
  EXPECT_EQ(
      acc.RawJSON(),
      R"({"id":"msg_1","type":"message","role":"assistant","model":"vorune-test-1",)"
      R"("content":[{"type":"text","text":"Oslo is cold & <wet>","citations":[{"type":"char_location",)"
      R"("cited_text":"cold","document_index":0,"document_title":null,"start_char_index":0,)"
      R"("end_char_index":4}]},{"type":"tool_use","id":"tu_1","name":"get_weather",)"
      R"("input":{"city": "Oslo"}}],"stop_reason":"tool_use","stop_sequence":null,)"
      R"("usage":{"input_tokens":12,"output_tokens":42,"cache_read_input_tokens":4},)"
      R"("stop_details":null})");
}

// A tool input is judged when its block stops, not while it grows: the delta holding half an
// object is accepted, and the failure comes with content_block_stop.
TEST(AccumulateTest, ToolInputThatIsNotJSONIsReportedAndKept) {
  MessageAccumulator acc;
  FeedAll(
      acc,
      {
          kStart,
          R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"tu_1",)"
          R"("name":"f","input":{}}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"city\": \"Os"}})",
      });
  // Fed on its own because this event must fail, and FeedAll asserts success.
  base::Status stop = Feed(acc, R"({"type":"content_block_stop","index":0})");
  ASSERT_FALSE(stop);
  EXPECT_NE(stop.error().message().find("content block 0: tool input is not valid JSON"),
            std::string::npos);
  // The text that arrived is kept, not replaced by an empty object.
  EXPECT_EQ(acc.Content()[0].input, R"({"city": "Os)");
  // The block's own flag and the accumulator's summary of it must agree, so a caller can ask
  // either before using the input.
  EXPECT_FALSE(acc.Content()[0].input_valid);
  EXPECT_FALSE(acc.AllInputsValid());

  // The bad input is reported a second time at the end, so a caller that passed over the failed
  // block stop still sees a failure.
  base::Status end = Feed(acc, R"({"type":"message_stop"})");
  EXPECT_FALSE(end);
  // The message's JSON stays valid: the block keeps its start event's input.
  Owned<api::Message> m = acc.Message();
  EXPECT_EQ(m->Content().value[0].AsToolUse().Input().field.Raw(), "{}");
}

// One event that must be refused straight after kStart, with the full text of the error it gives.
struct IndexCase {
  std::string event;
  std::string error;
};

TEST(AccumulateTest, BlockEventsOutOfOrderChangeNothing) {
  // Two rules are covered. A starting block's index must equal the number of blocks held, so with
  // none held 1 is refused and 0 expected. A delta or stop must name a block that exists, so with
  // none held both 2 and -1 are out of range.
  const IndexCase cases[] = {
      {R"({"type":"content_block_start","index":1,"content_block":{"type":"text"}})",
       "received event of type content_block_start for content block at index 1, expected index 0"},
      {R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"x"}})",
       "received event of type content_block_delta for content block at index 2 but there are only "
       "0 "
       "content blocks"},
      {R"({"type":"content_block_stop","index":-1})",
       "received event of type content_block_stop for content block at index -1 but there are only "
       "0 "
       "content blocks"},
  };
  for (const IndexCase& c : cases) {
    // A new accumulator for each case keeps one refused event from influencing the next.
    MessageAccumulator acc;
    ASSERT_TRUE(Feed(acc, kStart));
    // Taken after the start event and compared after the refused one, to show that a failure
    // leaves the message's text exactly as it was.
    std::string before = acc.RawJSON();
    base::Status s = Feed(acc, c.event);
    ASSERT_FALSE(s) << c.event;
    EXPECT_EQ(s.error().message(), c.error);
    EXPECT_EQ(acc.RawJSON(), before);
    EXPECT_TRUE(acc.Content().empty());
  }
}

TEST(AccumulateTest, MessageDeltaAndStopEdges) {
  MessageAccumulator acc;
  // The first event sets a container, a stop sequence and 3 output tokens, and the delta mentions
  // none of them; the checks below show that absence is treated differently for each. FeedAll also
  // requires the event of unknown type to be accepted.
  FeedAll(acc,
          {
              R"({"type":"message_start","message":{"id":"m","content":[],"container":{"id":"c1"},)"
              R"("stop_sequence":"END","usage":{"input_tokens":5,"output_tokens":3}}})",
              R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{}})",
              R"({"type":"unknown_event"})",
              R"({"type":"message_stop"})",
          });
  Owned<api::Message> m = acc.Message();
  EXPECT_EQ(m->Container().value.ID().value, "c1");     // no container in the delta: kept
  EXPECT_EQ(m->Usage().value.OutputTokens().value, 0);  // absent output tokens mean none
  EXPECT_EQ(m->Usage().value.InputTokens().value, 5);
  EXPECT_TRUE(m->StopSequence().field.IsNull());  // the delta took the sequence back
  // A message that never had a block still ends with an empty list, not a null or a missing
  // member.
  EXPECT_EQ(json::Document::Parse(acc.RawJSON()).root().Get("content").RawJSON(), "[]");
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// These blocks and members are folded through Feed, so they arrive as the standard event union and
// not the beta one. The results are read from the JSON text.
TEST(AccumulateTest, BetaFallbackAndCompaction) {
  MessageAccumulator acc;
  FeedAll(
      acc,
      {
          kStart,
          // An event in pieces is in parentheses: no comma is missing.
          (R"({"type":"content_block_start","index":0,"content_block":{"type":"fallback",)"
           R"("from":{"model":"vorune-test-1"},"to":{"model":"vorune-test-2"}}})"),
          R"({"type":"content_block_stop","index":0})",
          R"({"type":"content_block_start","index":1,"content_block":{"type":"compaction","content":"old"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"compaction_delta","content":"a"}})",
          (R"({"type":"content_block_delta","index":1,"delta":{"type":"compaction_delta","content":"summary",)"
           R"("encrypted_content":"enc"}})"),
          R"({"type":"content_block_stop","index":1})",
          (R"({"type":"message_delta","delta":{},"usage":{"output_tokens":1},)"
           R"("context_management":{"applied_edits":[]}})"),
          R"({"type":"message_stop"})",
      });
  json::Document doc = json::Document::Parse(acc.RawJSON());
  // The start event named vorune-test-1; the fallback block's "to" model takes its place in the
  // message.
  EXPECT_EQ(doc.root().Get("model").String(), "vorune-test-2");
  // Compaction deltas replace the content where text deltas append: "old" becomes "a", then
  // "summary". The encrypted_content of the last delta is added as a member of its own.
  EXPECT_EQ(doc.root().Get("content")[1].RawJSON(),
            R"({"type":"compaction","content":"summary","encrypted_content":"enc"})");
  // In the event this member sits beside "delta", not inside it, and it ends up at the top level
  // of the message.
  EXPECT_EQ(doc.root().Get("context_management").RawJSON(), R"({"applied_edits":[]})");
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// The blocks' growing members extend with every delta, and their other members read through a
// view of the block's text (the start event's until the block stops), while the message's JSON
// text takes its content only at message stop.
TEST(AccumulateTest, ContentGrowsBeforeTheMessageStops) {
  MessageAccumulator acc;
  // Block 0 is left open here on purpose, so the checks below see a block in mid-growth.
  FeedAll(
      acc,
      {
          kStart,
          R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
      });
  ASSERT_EQ(acc.Content().size(), 1u);
  EXPECT_EQ(acc.Content()[0].text, "Hel");
  EXPECT_EQ(acc.Content()[0].View()->Type().value, "text");
  // The view still reads the start event's empty text while the text member already holds "Hel".
  EXPECT_EQ(acc.Content()[0].View()->Text().value, "");
  EXPECT_TRUE(acc.Message()->Content().value.empty());
  FeedAll(
      acc,
      {
          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})",
          R"({"type":"content_block_stop","index":0})",
          (R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use",)"
           R"("id":"tu_1","name":"f","input":{}}})"),
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
      });
  ASSERT_EQ(acc.Content().size(), 2u);
  EXPECT_EQ(acc.Content()[0].text, "Hello");
  // The stop brought the block's own text up to date, so the view and the growing member now
  // agree.
  EXPECT_EQ(acc.Content()[0].View()->Text().value, "Hello");
  // Half an object is normal while the block is open; it must not be parsed before the block
  // stops.
  EXPECT_EQ(acc.Content()[1].input, R"({"a":)");
  EXPECT_EQ(acc.Content()[1].View()->Name().value, "f");
  EXPECT_EQ(acc.Content()[1].BetaView()->ID().value, "tu_1");
  // Block 0 has already stopped, yet the message's list is still empty: a block's stop does not
  // write it into the message.
  EXPECT_TRUE(acc.Message()->Content().value.empty());
  // A view taken before the block stops keeps reading what it read.
  Owned<api::ContentBlockUnion> before_stop = acc.Content()[1].View();
  FeedAll(
      acc,
      {
          R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"1}"}})",
          R"({"type":"content_block_stop","index":1})",
          R"({"type":"message_stop"})",
      });
  ASSERT_EQ(acc.Message()->Content().value.size(), 2u);
  // Compare the next line: a view taken after the stop reads the finished input, while the one
  // taken earlier still reads {}. Code that needs the final input must take its view again.
  EXPECT_EQ(acc.Content()[1].View()->Input().field.Raw(), R"({"a":1})");
  EXPECT_EQ(before_stop->Input().field.Raw(), "{}");
}

}  // namespace
}  // namespace kiv::sdk::messages

namespace kiv::sdk::messages {
namespace {

// A message may start with blocks of its own, of kinds this library does not know too: they
// are the first blocks, the stream's own are numbered after them, and the finished message
// holds them all, the unknown one byte for byte.
using Fold = base::Status (*)(MessageAccumulator&, const std::string&);

// The fold step is a parameter so that the same events and checks run for both the standard and
// the beta event types.
void FoldStreamThatStartsWithBlocks(Fold fold) {
  // The start event already holds two blocks, so the stream's first own block must be number 2. In
  // the unknown block, 2.50 would lose its zero and 12345678901234567890, which is beyond a signed
  // 64-bit integer, would lose digits if the weights were read as numbers and written again.
  const std::vector<std::string> events = {
      (R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
       R"("model":"vorune-test-1","content":[{"type":"text","text":"prefilled"},)"
       R"({"type":"zz_block_v2","note":"newer kind","weights":[2.50,12345678901234567890]}],)"
       R"("stop_reason":null,"usage":{"input_tokens":3,"output_tokens":1}}})"),
      R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":" and "}})",
      R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"more"}})",
      R"({"type":"content_block_stop","index":2})",
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":7}})",
      R"({"type":"message_stop"})",
  };
  MessageAccumulator acc;
  for (const std::string& e : events) ASSERT_TRUE(fold(acc, e)) << e;
  ASSERT_EQ(acc.Content().size(), 3u);
  EXPECT_EQ(acc.Content()[0].text, "prefilled");
  EXPECT_EQ(acc.Content()[1].type, "zz_block_v2");
  EXPECT_EQ(acc.Content()[2].text, " and more");
  json::Document doc = json::Document::Parse(acc.RawJSON());
  // The raw text is compared, not parsed values, since only that shows the unknown block's numbers
  // unchanged.
  EXPECT_EQ(doc.root().Get("content").RawJSON(),
            R"([{"type":"text","text":"prefilled"},)"
            R"({"type":"zz_block_v2","note":"newer kind","weights":[2.50,12345678901234567890]},)"
            R"({"type":"text","text":" and more"}])");
  EXPECT_EQ(doc.root().Get("stop_reason").String(), "end_turn");
  // Checked for both folds: the beta view can be read even when the events came in as standard
  // ones.
  EXPECT_EQ(acc.BetaMessage()->Content().value.size(), 3u);
}

TEST(AccumulateTest, BlocksTheMessageStartsWithComeFirst) {
  {
    // The trace names the run in any failure inside the shared helper, and the braces end it
    // before the other run begins.
    SCOPED_TRACE("standard");
    FoldStreamThatStartsWithBlocks(
        [](MessageAccumulator& acc, const std::string& e) { return Feed(acc, e); });
  }
  {
    SCOPED_TRACE("beta");
    // This lambda parses the text as the beta union and bypasses Feed, which would read it as a
    // standard event. It captures nothing, as it must to convert to the plain function pointer
    // Fold.
    FoldStreamThatStartsWithBlocks([](MessageAccumulator& acc, const std::string& e) {
      return acc.Accumulate(*Owned<api::BetaRawMessageStreamEventUnion>(e));
    });
  }
}

}  // namespace
}  // namespace kiv::sdk::messages
