// A fault raised inside a telemetry hook of the pipeline leaves the call exactly as it was.
#include <gtest/gtest.h>

#include <stdexcept>

#include "../sdk/fake_transport.h"
#include "recording.h"
#include "sdk/execute.h"
#include "sdk/options.h"
#include "sdk/request_config.h"

namespace telemetry {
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

}  // namespace
}  // namespace telemetry
