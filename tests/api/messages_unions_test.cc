// The Messages unions: which variant a reply block, citation or stream event reads as, and
// which member a request union is decoded into.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/messages_block_params.h>
#include <kiv/api/messages_blocks.h>
#include <kiv/api/messages_message.h>
#include <kiv/api/messages_params.h>
#include <kiv/api/messages_stream.h>
#include <kiv/json/document.h>
#include <kiv/json/union.h>

namespace kiv::api {
namespace {

// kind is what AsAny() should report for json. kNone stands both for a type that is not recognised
// and for one that is absent.
struct BlockCase {
  const char* json;
  ContentBlockUnion::Kind kind;
};

// The match on "type" is exact: "Text" with a capital gives kNone although "text" is known. A
// block with a "text" key but no "type" also gives kNone, so the variant is not inferred from the
// other keys.
TEST(ContentBlockUnionTest, ChoosesTheVariantByType) {
  const BlockCase cases[] = {
      {R"({"type":"text","text":"hi","citations":null})", ContentBlockUnion::Kind::kText},
      {R"({"type":"thinking","thinking":"t","signature":"s"})", ContentBlockUnion::Kind::kThinking},
      {R"({"type":"redacted_thinking","data":"x"})", ContentBlockUnion::Kind::kRedactedThinking},
      {R"({"type":"tool_use","id":"tu_1","name":"f","input":{}})",
       ContentBlockUnion::Kind::kToolUse},
      {R"({"type":"server_tool_use","id":"s","name":"web_search","input":{}})",
       ContentBlockUnion::Kind::kServerToolUse},
      {R"({"type":"web_search_tool_result","tool_use_id":"s","content":[]})",
       ContentBlockUnion::Kind::kWebSearchToolResult},
      {R"({"type":"container_upload","file_id":"f"})", ContentBlockUnion::Kind::kContainerUpload},
      {R"({"type":"Text","text":"case counts"})", ContentBlockUnion::Kind::kNone},
      {R"({"type":"hologram","beam":1})", ContentBlockUnion::Kind::kNone},
      {R"({"text":"no type"})", ContentBlockUnion::Kind::kNone},
  };
  for (const BlockCase& c : cases) {
    json::Document doc = json::Document::Parse(c.json);
    ContentBlockUnion block(doc.root());
    EXPECT_EQ(block.AsAny().kind(), c.kind) << c.json;
    // This is checked for each case, not just the unknown ones: the union returns its source text
    // unchanged whichever kind was chosen.
    EXPECT_EQ(block.RawJSON(), c.json);  // unknown kinds keep every byte
  }
}

// The input's odd spacing, the trailing zero in 2.50 and b placed before a are deliberate test
// data. Parsing the input and writing it again could lose any of them, so the raw text must come
// from the original bytes.
TEST(ContentBlockUnionTest, ToolUseKeepsItsInputTextAndNullToolset) {
  json::Document doc = json::Document::Parse(
      R"({"type":"tool_use","id":"tu_1","name":"f","input":{"b": 2.50, "a":1},"toolset_name":null})");
  ToolUseBlock tool = ContentBlockUnion(doc.root()).AsToolUse();
  EXPECT_EQ(tool.Input().field.Raw(), R"({"b": 2.50, "a":1})");
  // Null is a state of its own, separate from missing: the key is present in the JSON and field
  // says so, while value still has something harmless to read.
  EXPECT_TRUE(tool.ToolsetName().field.IsNull());
  EXPECT_EQ(tool.ToolsetName().value, "");
  // The wrong reader gives what the kinds share, and no error.
  TextBlock text = ContentBlockUnion(doc.root()).AsText();
  // Type reports what the JSON says, not the type of the reader, so a caller can notice the
  // mismatch here. The text key is not in the JSON and is therefore missing.
  EXPECT_EQ(text.Type().value, "tool_use");
  EXPECT_TRUE(text.Text().field.IsMissing());
}

// Choosing and reading are separate steps. AsAny() comes back false because the type matches no
// known caller, but a named reader does not check the type first and still finds "tool_id".
TEST(CallerUnionTest, UnknownTypeReadsAsNothingButStillDecodes) {
  json::Document doc = json::Document::Parse(R"({"type":"code_execution_20990101","tool_id":"x"})");
  ToolUseBlockCallerUnion caller(doc.root());
  EXPECT_FALSE(caller.AsAny());
  EXPECT_EQ(caller.AsCodeExecution20250825().ToolID().value, "x");
}

// Four states are told apart: diagnostics is absent, stop_sequence and container are null, content
// is present but empty, and usage is present with a value. Code that looks only at value cannot
// see these differences.
TEST(MessageTest, AbsentAndNullMembers) {
  json::Document doc = json::Document::Parse(
      R"({"id":"msg_1","type":"message","role":"assistant","content":[],"container":null,)"
      R"("stop_reason":"pause_turn","stop_sequence":null,"usage":{"input_tokens":3}})");
  Message m(doc.root());
  EXPECT_TRUE(m.Diagnostics().field.IsMissing());
  // A chain of accessors may run through an absent member: each step gives an empty record or
  // union to read from, and the last one has no variant.
  EXPECT_FALSE(m.Diagnostics().value.CacheMissReason().value.AsAny());
  EXPECT_EQ(m.StopReason().value, "pause_turn");
  EXPECT_TRUE(m.StopSequence().field.IsNull());
  EXPECT_TRUE(m.Container().field.IsNull());
  // Null does not spread downwards. The container itself is null, but a member read from inside it
  // is missing.
  EXPECT_TRUE(m.Container().value.Skills().field.IsMissing());
  EXPECT_EQ(m.Usage().value.InputTokens().value, 3);
  // An empty array is still a valid field, which separates "content":[] from a message that has no
  // content key.
  EXPECT_TRUE(m.Content().field.Valid());
  EXPECT_TRUE(m.Content().value.empty());
}

// The event counterpart of the block table: kind is the expected result of AsAny() on the whole
// event, not on the delta or block nested in it.
struct EventCase {
  const char* json;
  MessageStreamEventUnion::Kind kind;
};

// The table covers only the outer event type, with "ping" reading as kNone. The code after it goes
// down through one event, where each nested union chooses by its own "type": content_block_delta,
// then citations_delta, then page_location.
TEST(StreamEventTest, ChoosesTheEventAndItsDelta) {
  const EventCase cases[] = {
      {R"({"type":"message_start","message":{"id":"m"}})",
       MessageStreamEventUnion::Kind::kMessageStart},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":5}})",
       MessageStreamEventUnion::Kind::kMessageDelta},
      {R"({"type":"message_stop"})", MessageStreamEventUnion::Kind::kMessageStop},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
       MessageStreamEventUnion::Kind::kContentBlockStart},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}})",
       MessageStreamEventUnion::Kind::kContentBlockDelta},
      {R"({"type":"content_block_stop","index":0})",
       MessageStreamEventUnion::Kind::kContentBlockStop},
      {R"({"type":"ping"})", MessageStreamEventUnion::Kind::kNone},
  };
  for (const EventCase& c : cases) {
    json::Document doc = json::Document::Parse(c.json);
    EXPECT_EQ(MessageStreamEventUnion(doc.root()).AsAny().kind(), c.kind) << c.json;
  }

  json::Document doc = json::Document::Parse(
      R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":)"
      R"({"type":"page_location","cited_text":"c","document_index":0,"document_title":"d",)"
      R"("file_id":"f","start_page_number":1,"end_page_number":2}}})");
  MessageStreamEventUnion event(doc.root());
  RawContentBlockDeltaUnion delta = event.AsContentBlockDelta().Delta().value;
  EXPECT_EQ(delta.AsAny().kind(), RawContentBlockDeltaUnion::Kind::kCitationsDelta);
  CitationsDeltaCitationUnion citation = delta.AsCitationsDelta().Citation().value;
  EXPECT_EQ(citation.AsAny().kind(), CitationsDeltaCitationUnion::Kind::kPageLocation);
  CitationCharLocation as_char = citation.AsCharLocation();  // the wrong reader: shared keys only
  // The page citation and the character citation both have "file_id", so it reads as "f" through
  // the wrong reader. The JSON holds start_page_number and no start_char_index, so that field is
  // missing rather than filled from the page number.
  EXPECT_EQ(as_char.FileID().value, "f");
  EXPECT_TRUE(as_char.StartCharIndex().field.IsMissing());
  // An event without "index" reads 0, told apart from index 0 by its presence.
  json::Document stop = json::Document::Parse(R"({"type":"content_block_stop"})");
  EXPECT_EQ(MessageStreamEventUnion(stop.root()).Index().value, 0);
  EXPECT_TRUE(MessageStreamEventUnion(stop.root()).Index().field.IsMissing());
}

// variant is the member's index within the union that desc describes, so reordering a union's
// members changes the numbers in the table. error is compared only when variant is -1.
struct RequestChoice {
  const json::TypeDesc& desc;
  const char* json;
  int variant;  // -1: the decode fails with `error`
  const char* error;
};

// An index has meaning only within its own union: a bare string picks 0 for the system prompt but
// 1 for the container. Failures come in two forms. An object whose discriminator is absent or
// unmatched, such as the role "Assistant", finds no variant, while a string given to the thinking
// union cannot be coerced at all.
TEST(RequestUnionTest, DecodersPickTheMember) {
  const RequestChoice cases[] = {
      {ToolChoiceUnionParam::Desc(), R"({"type":"tool","name":"get_weather"})", 2, ""},
      {MessageParam::Desc(), R"({"role":"assistant","content":"hi"})", 1, ""},
      {MessageParam::Desc(), R"({"role":"Assistant","content":"hi"})", -1,
       "apijson: was not able to find discriminated union variant"},
      {ContentBlockParamUnion::Desc(), R"({"text":"no type"})", -1,
       "apijson: was not able to find discriminated union variant"},
      {ContentBlockParamUnion::Desc(), R"({"type":"container_upload","file_id":"f"})", 15, ""},
      {ThinkingConfigParamUnion::Desc(), R"("enabled")", -1,
       "apijson: was not able to coerce type as union"},
      {ContentBlockSourceContentItemUnionParam::Desc(), R"({"type":"document"})", -1,
       "apijson: was not able to find discriminated union variant"},
      {MessageCountTokensParamsSystemUnion::Desc(), R"("be brief")", 0, ""},
      {MessageCountTokensParamsSystemUnion::Desc(), R"([{"type":"text","text":"x"}])", 1, ""},
      {MessageCreateParamsContainerUnion::Desc(), R"("container_1")", 1, ""},
      {CodeExecutionToolResultBlockParamContentUnion::Desc(),
       R"({"type":"encrypted_code_execution_result","encrypted_stdout":"e","return_code":0,"stderr":"","content":[]})",
       2, ""},
  };
  for (const RequestChoice& c : cases) {
    json::Document doc = json::Document::Parse(c.json);
    // ChooseVariant reports how well the value fitted through this argument; the test looks only
    // at the index or the error.
    json::Exactness fit;
    base::Result<int> chosen = json::ChooseVariant(c.desc, doc.root(), false, &fit);
    if (c.variant < 0) {
      // ASSERT leaves the whole test at the first case with the wrong outcome, so later rows do
      // not run. It also keeps error() from being read on a success here, and *chosen from being
      // read on a failure below.
      ASSERT_FALSE(chosen) << c.json;
      EXPECT_EQ(chosen.error().message(), c.error) << c.json;
    } else {
      ASSERT_TRUE(chosen) << c.json << ": " << chosen.error().message();
      EXPECT_EQ(*chosen, c.variant) << c.json;
    }
  }
}

}  // namespace
}  // namespace kiv::api
