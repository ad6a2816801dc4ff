// IsZero of request records and unions: true exactly when the value equals a default-built one,
// for every kind of member, set and unset.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <kiv/api/agents.h>
#include <kiv/api/files.h>
#include <kiv/api/messages_block_params.h>
#include <kiv/api/messages_citations.h>
#include <kiv/api/messages_params.h>
#include <kiv/api/organization_params.h>
#include <kiv/base/time.h>

namespace kiv::api {
namespace {

// (value == a default-built one, value.IsZero()) for a value that `set` changed.
using Answers = std::function<std::pair<bool, bool>()>;

// Hides the record type behind Answers, so rows for different records and unions share one table.
// R must be named by the caller, since it cannot be deduced from a lambda.
template <class R>
Answers After(std::function<void(R&)> set) {
  // The setter is captured by copy because the parameter is gone once After returns. Nothing is
  // built until the table's loop calls the result.
  return [set] {
    R r;
    set(r);
    // Both answers come from the same object, comparison first and IsZero second; the loop unpacks
    // them in that order.
    return std::pair(r == R{}, r.IsZero());
  };
}

// There is one expectation for both answers, so a row cannot say that they differ.
struct ZeroCase {
  const char* name;
  Answers answers;
  bool zero;
};

TEST(ParamZeroTest, AgreesWithComparisonToADefaultValue) {
  const ZeroCase cases[] = {
      {"default record", After<MessageNewParams>([](auto&) {}), true},
      {"number", After<MessageNewParams>([](auto& p) { p.max_tokens = 1; }), false},
      {"text", After<MessageNewParams>([](auto& p) { p.model = "m"; }), false},
      {"Opt set to its zero value",
       After<MessageNewParams>([](auto& p) { p.inference_geo = std::string(); }), false},
      {"Opt written without a status",
       After<MessageNewParams>([](auto& p) { *p.inference_geo.mutable_value() = "x"; }), false},
      {"Opt null",
       After<MessageNewParams>([](auto& p) { p.inference_geo = json::Opt<std::string>::Null(); }),
       false},
      {"Opt bool false", After<BetaAgentListParams>([](auto& p) { p.include_archived = false; }),
       false},
      {"Opt time at the zero instant",
       After<BetaAgentListParams>([](auto& p) { p.created_at_gte_ = base::Time(); }), false},
      {"empty list", After<MessageNewParams>([](auto& p) { p.stop_sequences.emplace(); }), false},
      {"list of a zero record",
       After<MessageNewParams>([](auto& p) { p.system = std::vector<TextBlockParam>(1); }), false},
      {"empty map", After<BetaAgentNewParams>([](auto& p) { p.metadata.emplace(); }), false},
      {"nested record left zero",
       After<MessageNewParams>([](auto& p) { p.metadata = MetadataParam{}; }), true},
      {"nested record with a member",
       After<MessageNewParams>([](auto& p) { p.metadata.user_id = std::string("u"); }), false},
      {"nested record null", After<MessageNewParams>([](auto& p) { p.metadata.meta.SetNull(); }),
       false},
      {"nested union with a zero member", After<MessageNewParams>([](auto& p) {
         // Setting a union member counts as a change even when the member itself is a default
         // record. A plain nested record differs: assigning MetadataParam{} in the row above
         // leaves the whole value zero.
         p.thinking.of_disabled = ThinkingConfigDisabledParam{};
       }),
       false},
      {"union default", After<ThinkingConfigParamUnion>([](auto&) {}), true},
      {"union with one member", After<ThinkingConfigParamUnion>([](auto& u) {
         u.of_enabled = ThinkingConfigEnabledParam{};
       }),
       false},
      {"union emptied again", After<ThinkingConfigParamUnion>([](auto& u) {
         // The member is set and then reset, which shows that the answer depends on the present
         // state and not on whether the union was ever touched.
         u.of_enabled = ThinkingConfigEnabledParam{};
         u.of_enabled.reset();
       }),
       true},
      {"null meta", After<MessageNewParams>([](auto& p) { p.meta.SetNull(); }), false},
      {"meta with no extra fields",
       After<MessageNewParams>([](auto& p) { p.meta.SetExtraFields({}); }), false},
      {"meta override", After<ThinkingConfigParamUnion>([](auto& u) { u.meta.SetOverride("{}"); }),
       false},
      {"constant left empty", After<TextBlockParam>([](auto&) {}), true},
      {"constant set",
       After<TextBlockParam>([](auto& b) { b.type = constant::Text(std::string("text")); }), false},
      {"time at the zero instant", After<OrganizationAnalyticsSummaryListParams>([](auto& p) {
         // This date is a plain member, so assigning a default time changes nothing, whereas the
         // Opt time earlier counts as set. The next row keeps the instant but moves the offset by
         // 3600 seconds, and that alone makes the value differ.
         p.starting_date = base::Time();
       }),
       true},
      {"time at the zero instant in another zone",
       After<OrganizationAnalyticsSummaryListParams>(
           [](auto& p) { p.starting_date = base::Time().WithOffset(3600); }),
       false},
      {"raw JSON", After<ToolUseBlockParam>([](auto& b) { b.input = json::RawValue{"{}"}; }),
       false},
      {"file", After<FileUploadParams>([](auto& p) { p.file = json::UploadFile::Bytes(""); }),
       false},
  };
  for (const ZeroCase& c : cases) {
    auto [equal, zero] = c.answers();
    // Each answer is compared with the expected value; comparing the two only with each other
    // would also pass when both are wrong.
    EXPECT_EQ(equal, c.zero) << c.name;
    EXPECT_EQ(zero, c.zero) << c.name;
  }
}

}  // namespace
}  // namespace kiv::api
