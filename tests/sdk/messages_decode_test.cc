// Reading Messages request records and unions back from JSON: the variant each union picks by
// its discriminator, the failures when none is named, a bare string standing in for a list of
// text blocks, and the keys a record does not declare, which it keeps. Each decoded value is
// encoded again, so a case shows what the service would receive.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include <kiv/api/agent_tools.h>
#include <kiv/api/messages_block_params.h>
#include <kiv/api/messages_documents.h>
#include <kiv/api/messages_params.h>
#include <kiv/api/messages_tools.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_fallbacks.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/param_decode.h>
#include <kiv/json/param_encode.h>

namespace {

// Decodes `text` into a fresh T and encodes it again; the failure's text when either fails.
template <class T>
std::string DecodeAndEncode(std::string_view text) {
  T value;
  if (auto s = value.UnmarshalJSON(text); !s) return "error: " + s.error().message();
  std::string out;
  if (auto s = value.AppendJSON(&out); !s) return "error: " + s.error().message();
  return out;
}

struct Case {
  const char* name;
  std::function<std::string(std::string_view)> decode;
  const char* input;
  const char* want;  // the encoding of the decoded value, or "error: " and the failure
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, EncodesWhatWasDecoded) {
  const Case& c = GetParam();
  EXPECT_EQ(c.decode(c.input), c.want);
}

constexpr const char kNoVariant[] =
    "error: apijson: was not able to find discriminated union variant";
constexpr const char kNoFit[] = "error: apijson: was not able to coerce type as union";

INSTANTIATE_TEST_SUITE_P(
    UnionDiscriminators, DecodeTable,
    ::testing::Values(
        Case{"tool_choice_tool", DecodeAndEncode<kiv::api::ToolChoiceUnionParam>,
             R"({"type":"tool","name":"get_weather"})", R"({"name":"get_weather","type":"tool"})"},
        Case{"assistant_turn", DecodeAndEncode<kiv::api::MessageParam>,
             R"({"role":"assistant","content":[{"type":"text","text":"hi"}]})",
             R"({"content":[{"text":"hi","type":"text"}],"role":"assistant"})"},
        // The role's letter case counts.
        Case{"role_capitalised", DecodeAndEncode<kiv::api::MessageParam>,
             R"({"role":"Assistant","content":[]})", kNoVariant},
        // No type: even keys that would fit a text block do not choose it.
        Case{"block_without_type", DecodeAndEncode<kiv::api::ContentBlockParamUnion>,
             R"({"text":"hi"})", kNoVariant},
        Case{"type_not_a_string", DecodeAndEncode<kiv::api::ContentBlockParamUnion>,
             R"({"type":7,"text":"hi"})", kNoVariant},
        Case{"thinking_as_a_string", DecodeAndEncode<kiv::api::ThinkingConfigParamUnion>,
             R"("enabled")", kNoFit},
        Case{"thinking_enabled", DecodeAndEncode<kiv::api::ThinkingConfigParamUnion>,
             R"({"type":"enabled","budget_tokens":2048})",
             R"({"budget_tokens":2048,"type":"enabled"})"},
        // Only text and image are registered for a source's content items.
        Case{"source_item_document",
             DecodeAndEncode<kiv::api::ContentBlockSourceContentItemUnionParam>,
             R"({"type":"document","source":{}})", kNoVariant},
        // A union left empty by null encodes as null again.
        Case{"null_union", DecodeAndEncode<kiv::api::ToolChoiceUnionParam>, "null", "null"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    StringPromotion, DecodeTable,
    ::testing::Values(
        Case{"user_content_string", DecodeAndEncode<kiv::api::UserMessageParam>,
             R"({"role":"user","content":"Hello"})",
             R"({"content":[{"text":"Hello","type":"text"}],"role":"user"})"},
        // An empty string is one empty text block, not an empty list.
        Case{"empty_string", DecodeAndEncode<kiv::api::UserMessageParam>, R"({"content":""})",
             R"({"content":[{"text":"","type":"text"}],"role":"user"})"},
        Case{"turn_through_the_union", DecodeAndEncode<kiv::api::MessageParam>,
             R"({"role":"user","content":"Hi \u00e9"})",
             R"({"content":[{"text":"Hi é","type":"text"}],"role":"user"})"},
        Case{
            "tool_result_content", DecodeAndEncode<kiv::api::ToolResultBlockParam>,
            R"({"type":"tool_result","tool_use_id":"tu_1","content":"72F"})",
            R"({"tool_use_id":"tu_1","content":[{"text":"72F","type":"text"}],"type":"tool_result"})"},
        Case{
            "beta_tool_result_content", DecodeAndEncode<kiv::api::BetaToolResultBlockParam>,
            R"({"type":"tool_result","tool_use_id":"tu_1","content":"72F"})",
            R"({"tool_use_id":"tu_1","content":[{"text":"72F","type":"text"}],"type":"tool_result"})"},
        Case{"system_string", DecodeAndEncode<kiv::api::SystemMessageParam>,
             R"({"role":"system","content":"Be brief"})",
             R"({"content":[{"text":"Be brief","type":"text"}],"role":"system"})"},
        Case{"beta_system_string", DecodeAndEncode<kiv::api::BetaSystemMessageParam>,
             R"({"role":"system","content":"Be brief"})",
             R"({"content":[{"text":"Be brief","type":"text"}],"role":"system"})"},
        // A list of blocks is read element by element, as without the promotion.
        Case{
            "system_list", DecodeAndEncode<kiv::api::SystemMessageParam>,
            R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})",
            R"({"content":[{"text":"a","type":"text"},{"text":"b","type":"text"}],"role":"system"})"},
        // Only a bare string is promoted: strings inside a list are no blocks, so the list
        // member is left out.
        Case{"list_of_strings", DecodeAndEncode<kiv::api::UserMessageParam>,
             R"({"content":["a","b"]})", R"({"role":"user"})"},
        // A number in the place of the list is no list at all.
        Case{"number_content", DecodeAndEncode<kiv::api::UserMessageParam>, R"({"content":5})",
             R"({"role":"user"})"}),
    [](const auto& info) { return info.param.name; });

// A schema read from a file goes out with every keyword it was written with: the keys a record
// does not declare become its extra fields, written after its own members, at any depth.
constexpr const char kSchema[] =
    R"({"type":"object","properties":{"a":{"type":"string"}},"required":["a"],)"
    R"("additionalProperties":false,"$defs":{"x":{}}})";
constexpr const char kSchemaOut[] =
    R"({"properties":{"a":{"type":"string"}},"required":["a"],"type":"object",)"
    R"("$defs":{"x":{}},"additionalProperties":false})";

INSTANTIATE_TEST_SUITE_P(
    UndeclaredKeys, DecodeTable,
    ::testing::Values(
        Case{"tool_input_schema", DecodeAndEncode<kiv::api::ToolInputSchemaParam>, kSchema,
             kSchemaOut},
        Case{"beta_tool_input_schema", DecodeAndEncode<kiv::api::BetaToolInputSchemaParam>, kSchema,
             kSchemaOut},
        Case{"custom_agent_tool_input_schema",
             DecodeAndEncode<kiv::api::BetaManagedAgentsCustomToolInputSchemaParam>, kSchema,
             kSchemaOut},
        Case{"beta_fallback", DecodeAndEncode<kiv::api::BetaFallbackParam>,
             R"({"model":"m","top_k":5,"max_tokens":10})",
             R"({"model":"m","max_tokens":10,"top_k":5})"},
        Case{"schema_inside_a_create_body", DecodeAndEncode<kiv::api::MessageNewParams>,
             R"({"max_tokens":1,"model":"m","tools":[{"name":"t","input_schema":{"type":"object",)"
             R"("additionalProperties":false}}]})",
             R"({"max_tokens":1,"model":"m","tools":[{"input_schema":{"type":"object",)"
             R"("additionalProperties":false},"name":"t"}]})"},
        Case{"schema_and_fallback_inside_a_beta_create_body",
             DecodeAndEncode<kiv::api::BetaMessageNewParams>,
             R"({"max_tokens":1,"model":"m","fallbacks":[{"model":"f","top_k":5}],)"
             R"("tools":[{"name":"t","input_schema":{"type":"object","$defs":{"x":{}}}}]})",
             R"({"max_tokens":1,"model":"m","fallbacks":[{"model":"f","top_k":5}],)"
             R"("tools":[{"input_schema":{"type":"object","$defs":{"x":{}}},"name":"t"}]})"},
        // The last of two equal keys wins, as for a declared member; a null is kept as null.
        Case{"repeated_and_null_keys", DecodeAndEncode<kiv::api::ToolInputSchemaParam>,
             R"({"type":"object","x":1,"x":2,"y":null})", R"({"type":"object","x":2,"y":null})"}),
    [](const auto& info) { return info.param.name; });

// A reply read as the next request keeps only what the request declares: its own keys are the
// reply's, and the service would refuse them in a request.
TEST(ParamDecodeTest, ReplyReadForTheNextRequestDropsUndeclaredKeys) {
  kiv::json::Document reply = kiv::json::Document::Parse(
      R"({"type":"object","additionalProperties":false,"properties":{}})");
  auto schema = kiv::json::ReadReceived<kiv::api::ToolInputSchemaParam>(reply.root());
  EXPECT_EQ(kiv::json::Marshal(schema).value_or("error"), R"({"properties":{},"type":"object"})");
}

TEST(ParamDecodeTest, ChosenVariantIsTheOnlyMemberSet) {
  kiv::api::ToolChoiceUnionParam choice;
  choice.of_auto = kiv::api::ToolChoiceAutoParam{};  // replaced by what is read
  ASSERT_TRUE(choice.UnmarshalJSON(R"({"type":"tool","name":"get_weather"})"));
  ASSERT_TRUE(choice.of_tool.has_value());
  EXPECT_EQ(choice.of_tool->name, "get_weather");
  EXPECT_FALSE(choice.of_auto || choice.of_any || choice.of_none);
}

TEST(ParamDecodeTest, CreateRecordReadsTurnsSystemAndOptionalMembers) {
  kiv::api::MessageNewParams params;
  ASSERT_TRUE(params.UnmarshalJSON(R"({
    "model":"vorune-test-1","max_tokens":1024,"system":"Be brief","inference_geo":null,
    "messages":[{"role":"user","content":"Hello"}],
    "thinking":{"type":"adaptive"},"no_such_key":1})"));
  EXPECT_EQ(params.model, "vorune-test-1");
  EXPECT_EQ(params.max_tokens, 1024);
  ASSERT_TRUE(params.system.has_value());
  ASSERT_EQ(params.system->size(), 1u);
  EXPECT_EQ((*params.system)[0].text, "Be brief");
  EXPECT_TRUE(params.inference_geo.IsNull());
  ASSERT_TRUE(params.messages.has_value());
  ASSERT_EQ(params.messages->size(), 1u);
  ASSERT_TRUE((*params.messages)[0].of_user.has_value());
  EXPECT_TRUE(params.thinking.of_adaptive.has_value());
}

TEST(ParamDecodeTest, UnionThatFitsNothingLeavesOnlyThatMemberUnset) {
  kiv::api::MessageNewParams params;
  ASSERT_TRUE(params.UnmarshalJSON(R"({"model":"m","thinking":"enabled","max_tokens":5})"));
  EXPECT_EQ(params.model, "m");
  EXPECT_EQ(params.max_tokens, 5);
  EXPECT_TRUE(params.thinking.IsZero());
}

TEST(ParamDecodeTest, FailsOnTextThatIsNoRecord) {
  kiv::api::MessageNewParams params;
  auto number = params.UnmarshalJSON("42");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message(),
            "cannot read a JSON number into the request record MessageNewParams");
  EXPECT_FALSE(params.UnmarshalJSON(R"({"model":)"));  // not JSON at all
}

}  // namespace
