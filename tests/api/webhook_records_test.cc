// Webhook endpoint records carry the delivery URL and the signing secret: their printed forms
// must never show either, while the members and the raw JSON keep them for the caller.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/organization_params.h>
#include <kiv/api/organization_reporting.h>
#include <kiv/json/document.h>

#include "reply_cases.h"

namespace kiv::api {
namespace {

// Two fragments stand for what must stay hidden: t0k3n occurs only in the URL and s3cr3t only in
// the signing secret, so a hit on either in a printed form tells which one leaked.
constexpr char kEndpoint[] =
    R"({"id":"whe_1","created_at":"2026-01-02T03:04:05Z","description":"d","disabled_reason":"",)"
    R"("enabled_events":["a"],"name":"n","signing_secret":"whsec_s3cr3t","state":"enabled",)"
    R"("updated_at":"2026-01-02T03:04:05Z","url":"https://hooks.test/t0k3n"})";

using testing::Printed;

TEST(WebhookRecordsTest, PrintedFormsHideTheURLAndTheSecret) {
  json::Document doc = json::Document::Parse(kEndpoint);
  // The three types read the same root, so each printer has both the URL and the secret in its
  // input.
  const std::string printed[] = {
      Printed<BetaOrganizationWebhookEndpoint>(doc.root()),
      Printed<BetaNewOrganizationWebhookEndpoint>(doc.root()),
      Printed<BetaOrganizationWebhookEndpointSigningSecret>(doc.root()),
  };
  for (const std::string& text : printed) {
    // Without this check, a printer that returned an empty text would pass the two searches below.
    EXPECT_NE(text.find("REDACTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("t0k3n"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  }
  // The record is built from the root of `doc`, which stays in scope until the test ends.
  BetaNewOrganizationWebhookEndpoint created(doc.root());
  EXPECT_EQ(*created.SigningSecret(), "whsec_s3cr3t");
  EXPECT_EQ(*created.URL(), "https://hooks.test/t0k3n");
  EXPECT_NE(std::string(created.RawJSON()).find("whsec_s3cr3t"), std::string::npos);
}

TEST(WebhookRecordsTest, RequestRecordsPrintTheURLRedactedAndSendIt) {
  BetaOrganizationWebhookNewParams create;
  create.url = "https://hooks.test/t0k3n";
  BetaOrganizationWebhookUpdateParams update;
  update.url = std::string("https://hooks.test/t0k3n");
  for (const std::string& text : {create.DebugString(), update.DebugString()}) {
    EXPECT_NE(text.find("REDACTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("t0k3n"), std::string::npos) << text;
  }
  std::string body;
  ASSERT_TRUE(update.AppendJSON(&body));
  // Comparing the whole body also shows that members left unset are not sent: `url` is the only
  // one set.
  EXPECT_EQ(body, R"({"url":"https://hooks.test/t0k3n"})");
}

}  // namespace
}  // namespace kiv::api
