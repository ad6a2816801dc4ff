// The metadata slot and the presence rule through generated request types: explicit null,
// overrides, extra members set and removed on the encoded object, and unions that must have
// exactly one present member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/api/messages_citations.h>
#include <kiv/api/messages_common.h>
#include <kiv/api/messages_params.h>
#include <kiv/api/messages_server_results.h>
#include <kiv/api/messages_tools.h>
#include <kiv/api/params_beta_fallbacks.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>

namespace kiv::api {
namespace {

using json::ExtraValue;

// Turns success and failure alike into one string, so a table can hold JSON and error texts side
// by side. The encoder's message follows "error: " unaltered, which makes the tests below
// sensitive to its full wording.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// Leaves cache_control and the other optional members unset. The base encoding that the slot cases
// start from is therefore {"text":"hi","type":"text"}.
TextBlockParam Text(std::string text) {
  TextBlockParam t;
  t.text = std::move(text);
  return t;
}

TEST(ParamRecordEncodingTest, SlotAndExtraMembers) {
  TextBlockParam null_text = Text("hi");
  // The null marker outranks the record's own members: the text "hi" is dropped and the whole
  // value becomes null.
  null_text.meta.SetNull();

  TextBlockParam override_json = Text("ignored");
  // The override replaces the record entirely, so "ignored" does not appear. Its key order is
  // kept, type first, and only the spacing is removed.
  override_json.meta.SetOverride(R"({ "type" : "text", "text" : "as received" })");
  TextBlockParam spaced_null = Text("ignored");
  spaced_null.meta.SetOverride(" null ");  // not exactly null: an override, compacted to null

  TextBlockParam no_extras = Text("hi");
  // An empty map changes nothing: the record encodes as if the slot had not been touched.
  no_extras.meta.SetExtraFields({});

  // New members come after the record's own, in ascending name order; a member of the same
  // name is replaced where it stands.
  TextBlockParam extras = Text("hi");
  // The names are given out of order to show the sorting. text keeps its first place with the new
  // value, then alpha and zeta follow, and the spaces inside alpha's raw value are squeezed out to
  // [true].
  extras.meta.SetExtraFields({{"zeta", ExtraValue::Raw("1")},
                              {"alpha", ExtraValue::Raw(R"( [ true ] )")},
                              {"text", ExtraValue::Raw(R"("replaced")")}});

  TextBlockParam removed = Text("hi");
  // One marker names a written member, which disappears; the other names a member that does not
  // exist and has no effect.
  removed.meta.SetExtraFields({{"type", ExtraValue::Omit()}, {"absent", ExtraValue::Omit()}});
  TextBlockParam removed_first = Text("hi");
  // Removing the leading member must also take its comma along; the result is {"type":"text"}.
  removed_first.meta.SetExtraFields({{"text", ExtraValue::Omit()}});

  // Names are literal member names, never paths.
  TextBlockParam literal = Text("hi");
  // The dot does not open a nested object. The second name ends in one backslash, written twice in
  // the C++ literal; JSON escapes it, so the raw expected text shows two again.
  literal.meta.SetExtraFields(
      {{"a.b", ExtraValue::Raw("-1")}, {"c|d#*?:\\", ExtraValue::Raw("2")}});

  // An omitted member is not written, so an extra of its name is appended like a new one.
  TextBlockParam omitted_member = Text("hi");
  // The record has a cache_control member of its own, but it is unset here. The extra therefore
  // lands after type, not at the member's usual place.
  omitted_member.meta.SetExtraFields({{"cache_control", ExtraValue::Raw(R"({"type":"x"})")}});

  TextBlockParam empty_name_omit = Text("hi");
  // Under an empty name the omit marker is harmless, while a raw value, as in the next case, makes
  // the whole encoding fail.
  empty_name_omit.meta.SetExtraFields({{"", ExtraValue::Omit()}});
  TextBlockParam empty_name = Text("hi");
  empty_name.meta.SetExtraFields({{"", ExtraValue::Raw("1")}});
  TextBlockParam bad_extra = Text("hi");
  // Setting a malformed value reports nothing; the failure shows only when the record is
  // marshalled. The same goes for the override below.
  bad_extra.meta.SetExtraFields({{"x", ExtraValue::Raw("{nope")}});
  TextBlockParam bad_override = Text("hi");
  bad_override.meta.SetOverride("{nope");

  // The record's own members decide whether a nested record is written, and the nested
  // record's slot decides how.
  MessageNewParams nested;
  nested.max_tokens = 5;
  // Both elements carry a slot, and each is applied on its own: the first becomes null, the second
  // is written with its extras.
  nested.system = std::vector<TextBlockParam>{null_text, extras};

  ToolInputSchemaParam schema;
  // This member takes ready JSON text, which appears as an object in the output and not as a
  // quoted string.
  schema.properties.text = R"({"q":{"type":"string"}})";
  // The extra type replaces the schema's own member where it stands. Were it a new name, sorting
  // would put additionalProperties before it; the expected text has type first.
  schema.meta.SetExtraFields({{"additionalProperties", ExtraValue::Raw("false")},
                              {"type", ExtraValue::Raw(R"("object")")}});

  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"null marker", Encode(null_text), "null"},
      {"override", Encode(override_json), R"({"type":"text","text":"as received"})"},
      {"override of a spaced null", Encode(spaced_null), "null"},
      {"empty extras map", Encode(no_extras), R"({"text":"hi","type":"text"})"},
      {"extras", Encode(extras), R"({"text":"replaced","type":"text","alpha":[true],"zeta":1})"},
      {"omit markers", Encode(removed), R"({"text":"hi"})"},
      {"omit the first member", Encode(removed_first), R"({"type":"text"})"},
      {"literal names", Encode(literal), R"({"text":"hi","type":"text","a.b":-1,"c|d#*?:\\":2})"},
      {"extra named like an omitted member", Encode(omitted_member),
       R"({"text":"hi","type":"text","cache_control":{"type":"x"}})"},
      {"omit marker under an empty name", Encode(empty_name_omit),
       R"({"text":"hi","type":"text"})"},
      {"empty name", Encode(empty_name), "error: path cannot be empty"},
      {"nested slots", Encode(nested),
       R"({"max_tokens":5,"system":[null,{"text":"replaced","type":"text","alpha":[true],"zeta":1}]})"},
      {"schema with extra keywords", Encode(schema),
       R"({"properties":{"q":{"type":"string"}},"type":"object","additionalProperties":false})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // These two go to Marshal directly because only the failure matters, not its wording.
  EXPECT_FALSE(json::Marshal(bad_extra)) << "an extra that is not JSON";
  EXPECT_FALSE(json::Marshal(bad_override)) << "an override that is not JSON";
}

TEST(ParamUnionEncodingTest, OnePresentMember) {
  MessageCreateParamsContainerUnion null_string;
  // An explicit null is a present member, unlike an untouched optional. Both encode to null when
  // alone, but this one counts towards the limit of one.
  null_string.of_string = json::Opt<std::string>::Null();
  MessageCreateParamsContainerUnion empty_record;
  // Presence does not depend on content: a record with no fields set is still chosen and written
  // as {}.
  empty_record.of_containers = ContainerParams{};
  MessageCreateParamsContainerUnion member_beats_slot;
  member_beats_slot.of_string = std::string("c_1");
  // In a union the slot is only consulted when no member is present. In a record it is the other
  // way round, and the marker wins.
  member_beats_slot.meta.SetNull();
  MessageCreateParamsContainerUnion extras_only;
  // A union has no object of its own to add keys to, so with no member present the result is null,
  // not {"x":1}.
  extras_only.meta.SetExtraFields({{"x", ExtraValue::Raw("1")}});

  MessageCountTokensParamsSystemUnion empty_list;
  // An empty list is present and gives [], whereas a list that was never assigned leaves the union
  // at null.
  empty_list.of_text_block_array = std::vector<TextBlockParam>{};
  MessageCountTokensParamsSystemUnion text;
  text.of_string = std::string("be brief");
  WebSearchToolResultBlockParamContentUnion no_results;
  no_results.of_web_search_tool_result_block_item = std::vector<WebSearchResultBlockParam>{};

  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"nothing set", Encode(MessageCreateParamsContainerUnion{}), "null"},
      {"override", Encode(json::Override<MessageCreateParamsContainerUnion>(R"( "c_2" )")),
       R"("c_2")"},
      {"override of nothing", Encode(json::Override<MessageCreateParamsContainerUnion>()), "null"},
      {"optional marked null", Encode(null_string), "null"},
      {"reference to an empty record", Encode(empty_record), "{}"},
      {"member wins over the null marker", Encode(member_beats_slot), R"("c_1")"},
      {"extras are never written", Encode(extras_only), "null"},
      {"empty list", Encode(empty_list), "[]"},
      {"text", Encode(text), R"("be brief")"},
      {"empty result list", Encode(no_results), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ParamUnionEncodingTest, TwoOrMorePresentMembersFail) {
  ToolUnionParam two;
  two.of_tool = ToolParam{};
  two.of_bash_tool20250124 = ToolBash20250124Param{};
  // The override does not rescue the union: members are counted first, and two of them fail
  // whatever the slot says.
  two.meta.SetOverride(R"("ignored")");
  EXPECT_EQ(Encode(two),
            "error: json: error calling MarshalJSON for type quorvelid.ToolUnionParam: expected "
            "union to have only one present variant, got 2");

  // The copy brings two members along, so the third makes three. The message reports the real
  // count, not just that there were too many.
  ToolUnionParam three = two;
  three.of_memory_tool20250818 = MemoryTool20250818Param{};
  EXPECT_EQ(Encode(three),
            "error: json: error calling MarshalJSON for type quorvelid.ToolUnionParam: expected "
            "union to have only one present variant, got 3");

  // Inside a record the encoder names the union again as the value whose encoder failed.
  MessageNewParams p;
  p.tools = std::vector<ToolUnionParam>{two};
  EXPECT_EQ(Encode(p),
            "error: json: error calling MarshalJSON for type quorvelid.ToolUnionParam: json: "
            "error calling MarshalJSON for type quorvelid.ToolUnionParam: expected union to have "
            "only one present variant, got 2");
  // A failing member wins over a bad extra value written before it.
  p.meta.SetExtraFields({{"max_tokens", ExtraValue::Raw("{not json")}});
  // Only the winning error is of interest here, so the check looks for its count and leaves the
  // surrounding prefixes alone.
  EXPECT_NE(Encode(p).find("got 2"), std::string::npos);

  // An optional marked null counts as present.
  MessageCreateParamsContainerUnion null_and_record;
  null_and_record.of_string = json::Opt<std::string>::Null();
  null_and_record.of_containers = ContainerParams{};
  // The null string and the empty record add up to two, although neither holds a value.
  EXPECT_NE(Encode(null_and_record).find("got 2"), std::string::npos);
}

// Unions whose members are a bare constant, a flag or a list, and a single-member union.
TEST(ParamUnionEncodingTest, ConstantFlagAndSingleMembers) {
  BetaFallbacksParamUnion by_default;
  by_default.of_default = constant::Default("default");
  BetaFallbacksParamUnion empty_list;
  // of_default stays empty and is not counted, so the empty list is the one present member.
  empty_list.of_beta_fallback_array = std::vector<BetaFallbackParam>{};
  BetaFallbackParam fallback;
  fallback.model = "vorune-small";
  // The extra model overrides the field just set and keeps its place, so "vorune-small" is gone
  // and priority follows.
  fallback.meta.SetExtraFields(
      {{"model", ExtraValue::Raw(R"("vorune-tiny")")}, {"priority", ExtraValue::Raw("2")}});
  BetaFallbacksParamUnion with_extras;
  with_extras.of_beta_fallback_array = std::vector<BetaFallbackParam>{fallback};
  BetaFallbacksParamUnion both = with_extras;
  // With its text filled in, the constant now counts, and together with the list it breaks the
  // limit.
  both.of_default = constant::Default("default");

  BetaClearToolUses20250919EditClearToolInputsUnionParam clear_none;
  clear_none.of_bool = false;  // a set flag is present whatever its value

  BetaCompactionConfigUnionParam summarize;
  summarize.of_summarize = BetaSummarizeCompactionParam{};
  BetaCompactionConfigUnionParam null_marker;
  // With no member present, the marker gives the same null as an untouched union. An override in
  // that position is written out, as its row in the table shows.
  null_marker.meta.SetNull();

  struct Case {
    const char* what;
    std::string got;
    const char* want;
  } cases[] = {
      {"bare constant", Encode(by_default), R"("default")"},
      {"empty constant, empty list", Encode(empty_list), "[]"},
      {"fallback extras", Encode(with_extras), R"([{"model":"vorune-tiny","priority":2}])"},
      {"constant and list", Encode(both),
       "error: json: error calling MarshalJSON for type quorvelid.BetaFallbacksParamUnion: "
       "expected union to have only one present variant, got 2"},
      {"flag set to false", Encode(clear_none), "false"},
      {"flag unset", Encode(BetaClearToolUses20250919EditClearToolInputsUnionParam{}), "null"},
      {"single member", Encode(summarize), R"({"type":"summarize"})"},
      {"single member absent", Encode(BetaCompactionConfigUnionParam{}), "null"},
      {"single member absent, null marker", Encode(null_marker), "null"},
      {"single member absent, override",
       Encode(json::Override<BetaCompactionConfigUnionParam>(R"({"type":"summarize","x":1})")),
       R"({"type":"summarize","x":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace kiv::api
