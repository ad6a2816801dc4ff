// Generated request records, operation rows and redaction, on the models and tunnels families.
#include "kiv/api/models.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/api/ops.h>
#include <kiv/api/tunnels.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs come out in the record's order, not the order of assignment: limit is set first below, yet
// after_id leads. A list repeats its key with [] once per element, so two lifecycles give two
// pairs.
TEST(ParamsTest, QueryAndHeadersFromOptionalMembers) {
  ModelListParams p;
  Pairs query, headers;
  // These calls append to the caller's vectors without clearing them. The exact comparisons
  // further down hold because this first round adds nothing.
  p.AppendQuery(&query);
  p.AppendHeaders(&headers);
  EXPECT_TRUE(query.empty());
  EXPECT_TRUE(headers.empty());

  p.limit = 0;  // set to zero is still sent
  // Null differs from unset here too, and a query spells it as the word null, unlike the header
  // below.
  p.after_id = json::Opt<std::string>::Null();
  p.lifecycle = std::vector<std::string>{"active", "retired"};
  p.quorvelid_workspace_id = json::Opt<std::string>::Null();
  p.AppendQuery(&query);
  p.AppendHeaders(&headers);
  EXPECT_EQ(query, (Pairs{{"after_id", "null"},
                          {"limit", "0"},
                          {"lifecycle[]", "active"},
                          {"lifecycle[]", "retired"}}));
  EXPECT_EQ(headers, (Pairs{{"quorvelid-workspace-id", ""}}));  // a null header goes out empty
}

TEST(ParamsTest, BodyMembersAndSlot) {
  BetaTunnelRotateTokenParams p;
  EXPECT_EQ(json::Marshal(p).value(), "{}");
  p.reason = std::string("leaked");
  p.quorvelid_beta = std::vector<std::string>{"x"};  // a header, never in the body
  EXPECT_EQ(json::Marshal(p).value(), R"({"reason":"leaked"})");
  // Extra fields follow the record's own keys. Raw("true") is inserted as JSON, giving the boolean
  // true and not the string "true".
  p.meta.SetExtraFields({{"force", json::ExtraValue::Raw("true")}});
  EXPECT_EQ(json::Marshal(p).value(), R"({"reason":"leaked","force":true})");
  EXPECT_FALSE(p.IsZero());
  EXPECT_TRUE(BetaTunnelRotateTokenParams().IsZero());
}

// The rows are plain constants, so these checks catch a changed recipe without making a call. Note
// that path has no leading slash while span_route does.
TEST(OpSpecTest, RowsCarryTheCallRecipe) {
  EXPECT_EQ(kOpModelServiceGet.path, "v1/models/{model_id}");
  // ASSERT is used for the size because the next line indexes element 0, which must exist.
  ASSERT_EQ(kOpModelServiceGet.path_params.size(), 1u);
  EXPECT_EQ(kOpModelServiceGet.path_params[0], "model_id");
  EXPECT_EQ(kOpModelServiceGet.span_route, "/v1/models/{model_id}");
  EXPECT_EQ(kOpModelServiceGet.span_attributes[0], "quorvelid.model.id");
  EXPECT_FALSE(kOpModelServiceGet.beta);
  EXPECT_EQ(kOpModelServiceList.page, PageKind::kPage);
  EXPECT_EQ(kOpModelServiceList.query_keys.size(), 4u);
  EXPECT_TRUE(kOpBetaModelServiceGet.beta);
  EXPECT_EQ(kOpBetaModelServiceGet.default_beta, "");
  EXPECT_EQ(kOpBetaTunnelServiceRevealToken.default_beta, "mcp-tunnels-2026-06-22");
  EXPECT_EQ(kOpBetaTunnelServiceRevealToken.verb, Verb::kPost);
  EXPECT_EQ(kOpModelServiceList.result, ResultKind::kPage);
}

TEST(RedactTest, TunnelTokenHidesItsSecret) {
  json::Document doc =
      json::Document::Parse(R"({"id":"tt_1","tunnel_token":"s3cr3t","type":"tunnel_token"})");
  BetaTunnelToken t(doc.root());
  // The whole JSON is redacted as well as the token, because the raw text contains the token too.
  EXPECT_EQ(t.DebugString(), "{ID:tt_1 TunnelToken:REDACTED Type:tunnel_token JSON:REDACTED}");
  EXPECT_EQ(*t.TunnelToken(), "s3cr3t");  // reading and encoding are untouched
}

// Three date strings show three outcomes: a standard form, a form with a space and no zone that is
// still accepted, and a word that is present but invalid rather than missing.
TEST(ModelInfoTest, DateTimesAndNestedRecords) {
  json::Document doc = json::Document::Parse(
      R"({"id":"m","created_at":"2025-02-19T00:00:00Z","deprecated_at":"2025-02-19 10:00:00",)"
      R"("retires_at":"soon","capabilities":{"thinking":{"types":{"adaptive":{"supported":true}}}}})");
  ModelInfo m(doc.root());
  EXPECT_TRUE(m.CreatedAt().field.Valid());
  // The time is midnight UTC, so the count is a whole number of days: 20138 * 86400 = 1739923200.
  EXPECT_EQ(m.CreatedAt()->UnixSeconds(), 1739923200);
  EXPECT_TRUE(m.DeprecatedAt().field.Valid());  // a lenient layout
  EXPECT_TRUE(m.RetiresAt().field.IsInvalid());
  // Each arrow steps into one nested record, matching thinking, types, adaptive and supported in
  // the JSON; the leading star reads the final bool.
  EXPECT_TRUE(*m.Capabilities()->Thinking()->Types()->Adaptive()->Supported());
  EXPECT_TRUE(m.MaxTokens().field.IsMissing());
}

}  // namespace
}  // namespace kiv::api
