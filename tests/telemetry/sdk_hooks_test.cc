// A fault raised inside a telemetry hook of the pipeline leaves the call exactly as it was.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../sdk/fake_transport.h"
#include "recording.h"
#include "sdk/execute.h"
#include "sdk/options.h"
#include "sdk/request_config.h"
#include "sdk/tracing.h"

namespace kiv::telemetry {
namespace {

class SdkHooksTest : public Recording {
 protected:
  base::Status Call(std::string* got, std::function<void(sdk::OpenTelemetryConfig&)> edit) {
    sdk::RequestOptions options = {
        sdk::option::WithBaseURL("http://api.test/"), sdk::option::WithHTTPClient(&fake_),
        sdk::option::WithMaxRetries(0),
        sdk::RequestOption::FromFunc([edit](sdk::RequestConfig& c) -> base::Status {
          c.open_telemetry.span_name = "quorvelid.agents.create";
          edit(c.open_telemetry);
          return {};
        })};
    return sdk::ExecuteNewRequest(base::Context::Background(), "POST", "v1/agents", {},
                                  sdk::DecodeTarget::Bytes(got), options);
  }
  sdk::testing::FakeTransport fake_;
};

TEST_F(SdkHooksTest, FaultInTheCreatedIdHookChangesNothing) {
  fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"a"})"));
  std::string got;
  base::Status s = Call(&got, [](sdk::OpenTelemetryConfig& ot) {
    ot.created_id_hook =
        [](std::string_view) -> std::optional<std::pair<std::string, std::string>> {
      throw std::runtime_error("hook broke");
    };
  });
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(got, R"({"id":"a"})");
  EXPECT_EQ(fake_.sent.size(), 1u);
  EXPECT_EQ(reports, std::vector<std::string>{"quorvelid: recording telemetry failed: hook broke"});
  EXPECT_EQ(Only().status, StatusCode::kOk);
}

TEST_F(SdkHooksTest, CreatedIdIsRecorded) {
  fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"a"})"));
  std::string got;
  ASSERT_TRUE(Call(&got, [](sdk::OpenTelemetryConfig& ot) {
    ot.created_id_hook = [](std::string_view) {
      return std::optional<std::pair<std::string, std::string>>({"gen_ai.agent.id", "a"});
    };
  }));
  EXPECT_EQ(StrAttr(Only(), "gen_ai.agent.id"), "a");
}

// The settings of local work are those a call with the same options would carry; an option
// that fails switches tracing off rather than failing the work.
TEST(OpenTelemetryOptionsTest, SettingsOfACallWithTheseOptions) {
  auto set = sdk::RequestOption::FromFunc([](sdk::RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "bedrock";
    c.open_telemetry.provider_name = "aws.bedrock";
    return {};
  });
  Options got = sdk::OpenTelemetryOptions(base::Context::Background(),
                                          {set, sdk::WithOpenTelemetryConversationID("conv_1")});
  EXPECT_FALSE(got.enabled.has_value());
  EXPECT_EQ(got.platform, "bedrock");
  EXPECT_EQ(got.provider_name, "aws.bedrock");
  EXPECT_EQ(got.conversation_id, "conv_1");

  auto broken = sdk::RequestOption::FromFunc(
      [](sdk::RequestConfig&) -> base::Status { return base::Fail("bad option"); });
  got = sdk::OpenTelemetryOptions(base::Context::Background(), {set, broken});
  EXPECT_EQ(got.enabled, std::optional<bool>(false));
  EXPECT_FALSE(TracerScope(got).has_value());
}

}  // namespace
}  // namespace kiv::telemetry
