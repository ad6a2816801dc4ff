// A fault raised inside a telemetry hook of the pipeline leaves the call exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <kiv/api/bedrock_params.h>
#include <kiv/sdk/agents.h>
#include <kiv/sdk/bedrock.h>
#include <kiv/sdk/execute.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/tracing.h>

#include "../sdk/fake_transport.h"
#include "recording.h"

namespace kiv::telemetry {
namespace {

// Sends requests through the SDK over a fake transport and checks the span each one leaves. A test
// queues a canned reply, sets span name, hooks or attributes through request options, makes the
// call, then compares the reply, the span's attributes and the reported errors. Replies have to be
// queued before the call that uses them, and loops over cases clear the recorded spans first,
// because Only expects exactly one. The last test makes no request and looks at the settings a
// list of options yields.
class SdkHooksTest : public Recording {
 protected:
  // Makes one POST whose reply bytes land in got. The edit runs after the span name is set, so it
  // may replace the name too, and extra options are appended behind the fixture's own.
  base::Status Call(std::string* got, std::function<void(sdk::OpenTelemetryConfig&)> edit,
                    sdk::RequestOptions extra = {}) {
    // Without retries one queued reply serves one call, and the number of sent requests is the
    // number of calls.
    sdk::RequestOptions options = {
        sdk::option::WithBaseURL("http://api.test/"), sdk::option::WithHTTPClient(&fake_),
        sdk::option::WithMaxRetries(0),
        sdk::RequestOption::FromFunc([edit](sdk::RequestConfig& c) -> base::Status {
          c.open_telemetry.span_name = "quorvelid.agents.create";
          edit(c.open_telemetry);
          return {};
        })};
    options.insert(options.end(), extra.begin(), extra.end());
    return sdk::ExecuteNewRequest(base::Context::Background(), "POST", "v1/agents", {},
                                  sdk::DecodeTarget::Bytes(got), options);
  }
  sdk::testing::FakeTransport fake_;
};

TEST_F(SdkHooksTest, FaultInTheCreatedIdHookChangesNothing) {
  fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"a"})"));
  std::string got;
  base::Status s = Call(&got, [](sdk::OpenTelemetryConfig& ot) {
    // The return type has to be spelled out: a body that only throws would deduce void, which does
    // not convert to the hook's type.
    ot.created_id_hook =
        [](std::string_view) -> std::optional<std::pair<std::string, std::string>> {
      throw std::runtime_error("hook broke");
    };
  });
  // The exception from the hook must not surface anywhere in the call: success status, whole body,
  // one request sent.
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(got, R"({"id":"a"})");
  EXPECT_EQ(fake_.sent.size(), 1u);
  // The failure shows up in one place, the error handler, with the exception's text behind a fixed
  // prefix. The span still ends kOk, since the request itself succeeded.
  EXPECT_EQ(reports, std::vector<std::string>{"quorvelid: recording telemetry failed: hook broke"});
  EXPECT_EQ(Only().status, StatusCode::kOk);
}

TEST_F(SdkHooksTest, CreatedIdIsRecorded) {
  fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"a"})"));
  std::string got;
  ASSERT_TRUE(Call(&got, [](sdk::OpenTelemetryConfig& ot) {
    ot.created_id_hook = [](std::string_view) {
      // A constant pair, so the check below covers only that what the hook returns becomes a span
      // attribute, apart from any parsing of the body.
      return std::optional<std::pair<std::string, std::string>>({"gen_ai.agent.id", "a"});
    };
  }));
  EXPECT_EQ(StrAttr(Only(), "gen_ai.agent.id"), "a");
}

// An operation's own start attributes come after the method and route; one whose function
// fails adds nothing and the call goes on traced.
TEST_F(SdkHooksTest, RequestAttributesFunction) {
  // Both outcomes share one fixture, so spans and reports of the first pass are cleared before the
  // second; otherwise Only would count two spans.
  for (bool fails : {false, true}) {
    processor->spans.clear();
    reports.clear();
    fake_.Add(
        sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"a"})"));
    std::string got;
    // The declared return type is needed because the braced list below cannot be deduced as
    // Attributes.
    auto attributes = [fails]() -> Attributes {
      if (fails) throw std::runtime_error("attributes broke");
      return {StringAttr("quorvelid.session.environment.id", "env_1")};
    };
    ASSERT_TRUE(
        Call(&got, [](sdk::OpenTelemetryConfig&) {}, {sdk::WithSpanRequestAttributes(attributes)}));
    EXPECT_EQ(got, R"({"id":"a"})");
    const SpanData& span = Only();
    // The order of attributes is under test, so the keys are copied into a list and compared by
    // position rather than looked up by name.
    std::vector<std::string> keys;
    for (const Attribute& a : span.attributes) keys.push_back(a.key);
    auto method = std::find(keys.begin(), keys.end(), "http.request.method");
    auto extra = std::find(keys.begin(), keys.end(), "quorvelid.session.environment.id");
    // Without the method key its iterator would be end(), and the position check below would say
    // nothing.
    ASSERT_NE(method, keys.end());
    if (fails) {
      EXPECT_EQ(extra, keys.end());
      EXPECT_EQ(reports, std::vector<std::string>{
                             "quorvelid: recording telemetry failed: attributes broke"});
    } else {
      // Later in the vector means a greater iterator. A missing key would give end(), which is
      // also greater than method, so the value check on the next line is what proves the attribute
      // is there.
      EXPECT_GT(extra, method);
      EXPECT_EQ(StrAttr(span, "quorvelid.session.environment.id"), "env_1");
      EXPECT_TRUE(reports.empty());
    }
  }
}

// A Bedrock session create names the environment its params give, and nothing when they give
// none; the created session's id follows.
TEST_F(SdkHooksTest, BedrockSessionCreateNamesItsEnvironment) {
  // The second pass stands for params that give no environment.
  for (std::string environment : {"arn:env", ""}) {
    processor->spans.clear();
    fake_.Add(
        sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"s1"})"));
    // Only transport options are given here: the span name, the environment attribute and the
    // session id checked below come from the service itself.
    auto sessions = sdk::NewBetaBedrockSessionService({sdk::option::WithBaseURL("http://api.test/"),
                                                       sdk::option::WithHTTPClient(&fake_),
                                                       sdk::option::WithMaxRetries(0)});
    api::BetaBedrockSessionNewParams create;
    create.environment_id = environment;
    ASSERT_TRUE(sessions.New(base::Context::Background(), create));
    const SpanData& span = Only();
    EXPECT_EQ(span.name, "quorvelid.sessions.create");
    EXPECT_EQ(StrAttr(span, "quorvelid.session.environment.id"),
              environment.empty() ? "<none>" : environment);
    EXPECT_EQ(StrAttr(span, "quorvelid.session.id"), "s1");
  }
}

// A new session's span names the environment and the agent that the parameter record asks
// for, whichever form names the agent, and the id of the session made.
TEST_F(SdkHooksTest, SessionCreateNamesItsEnvironmentAndAgent) {
  // fill changes a fresh parameter record; the two strings are the attribute values expected from
  // it, and an empty agent also means no such attribute.
  struct Case {
    const char* name;
    std::function<void(api::BetaSessionNewParams&)> fill;
    std::string environment;  // empty: no such attribute
    std::string agent;
  };
  // Each form of naming the agent is a separate member of the agent union, and a row sets at most
  // one of them. The overrides row gives no environment, which shows that the two attributes do
  // not depend on each other.
  const Case cases[] = {
      {"agent by id",
       [](api::BetaSessionNewParams& p) {
         p.environment_id = "env_1";
         p.agent.of_string = std::string("agent_1");
       },
       "env_1", "agent_1"},
      {"agent by reference",
       [](api::BetaSessionNewParams& p) {
         p.environment_id = "env_1";
         // The member has to hold a record before its id can be set through the arrow.
         p.agent.of_beta_managed_agents_agent = api::BetaManagedAgentsAgentParams{};
         p.agent.of_beta_managed_agents_agent->id = "agent_2";
       },
       "env_1", "agent_2"},
      {"agent with overrides",
       [](api::BetaSessionNewParams& p) {
         p.agent.of_beta_managed_agents_agent_with_overrides =
             api::BetaManagedAgentsAgentWithOverridesParams{};
         p.agent.of_beta_managed_agents_agent_with_overrides->id = "agent_3";
       },
       "", "agent_3"},
      {"nothing named", [](api::BetaSessionNewParams&) {}, "", ""},
  };
  for (const Case& c : cases) {
    // Puts the row's name into any failure message of this pass, so the checks need not repeat it.
    SCOPED_TRACE(c.name);
    processor->spans.clear();
    fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}},
                                      R"({"id":"ses_1","type":"session"})"));
    sdk::BetaSessionService sessions{{sdk::option::WithBaseURL("http://api.test/"),
                                      sdk::option::WithHTTPClient(&fake_),
                                      sdk::option::WithMaxRetries(0)}};
    api::BetaSessionNewParams params;
    c.fill(params);
    ASSERT_TRUE(sessions.New(base::Context::Background(), params));
    const SpanData& span = Only();
    EXPECT_EQ(span.name, "quorvelid.sessions.create");
    // Turns an empty expectation into the placeholder that StrAttr gives for a missing attribute.
    auto want = [](const std::string& v) { return v.empty() ? std::string("<none>") : v; };
    EXPECT_EQ(StrAttr(span, "quorvelid.session.environment.id"), want(c.environment));
    EXPECT_EQ(StrAttr(span, "gen_ai.agent.id"), want(c.agent));
    EXPECT_EQ(StrAttr(span, "quorvelid.session.id"), "ses_1");
  }
}

// Only a reply that still goes where the operation itself sends it is the operation's result:
// a caller's option that redirects it leaves the span without reply attributes or created id,
// and a raw reply taken by the caller does not make a plain request a streamed one.
TEST_F(SdkHooksTest, ReplyAttributesAndStreamFlagFollowTheOperationsOwnTarget) {
  // The three flags after the span name describe the call, the last two what the span should show.
  // caller_raw counts only when caller_redirects is set.
  struct Case {
    const char* name;
    std::string span_name;
    bool own_raw;           // the operation's own target: the raw reply, else its bytes
    bool caller_redirects;  // a caller's option sends the reply elsewhere
    bool caller_raw;        // and that elsewhere is the raw reply
    bool reply_attributes;
    bool stream;
  };
  // The two messages.create rows show where the stream flag comes from. In both the caller ends up
  // with a raw reply, but only the row with own_raw true, where the operation itself asks for it,
  // expects the flag.
  const Case cases[] = {
      {"own bytes", "quorvelid.sessions.create", false, false, false, true, false},
      {"redirected to bytes", "quorvelid.sessions.create", false, true, false, false, false},
      {"redirected to the raw reply", "quorvelid.sessions.create", false, true, true, false, false},
      {"plain create, raw reply taken", "quorvelid.messages.create", false, true, true, false,
       false},
      {"streamed create", "quorvelid.messages.create", true, false, false, false, true},
  };
  for (const Case& c : cases) {
    processor->spans.clear();
    // The body holds both an id and an agent name, so a missing attribute cannot be put down to
    // the reply lacking its source.
    fake_.Add(sdk::testing::FakeReply(200, {{"Content-Type", "application/json"}},
                                      R"({"id":"s","agent":{"name":"n"}})"));
    // Declared inside the loop so that both pointers start null in each pass; afterwards a set
    // pointer tells which target received a raw reply.
    std::string own, elsewhere;
    std::shared_ptr<sdk::Reply> own_reply, raw_reply;
    sdk::RequestOptions options = {
        sdk::option::WithBaseURL("http://api.test/"), sdk::option::WithHTTPClient(&fake_),
        sdk::option::WithMaxRetries(0),
        sdk::RequestOption::FromFunc([&c](sdk::RequestConfig& rc) -> base::Status {
          rc.open_telemetry.span_name = c.span_name;
          // The hook is present in each row, so a span without the session id means its result was
          // not used, not that no hook was set.
          rc.open_telemetry.created_id_hook = [](std::string_view body) {
            return sdk::CreatedIDAttribute("quorvelid.session.id", body);
          };
          return {};
        })};
    // The redirect goes in after the operation's setup, as a caller's option would, and points at
    // variables other than the operation's target.
    if (c.caller_redirects) {
      options.push_back(
          sdk::option::WithResponseBodyInto(c.caller_raw ? sdk::DecodeTarget::Raw(&raw_reply)
                                                         : sdk::DecodeTarget::Bytes(&elsewhere)));
    }
    sdk::DecodeTarget target =
        c.own_raw ? sdk::DecodeTarget::Raw(&own_reply) : sdk::DecodeTarget::Bytes(&own);
    ASSERT_TRUE(sdk::ExecuteNewRequest(base::Context::Background(), "POST", "v1/sessions", {},
                                       target, options))
        << c.name;
    // In each row at most one of the two pointers is set. A raw reply leaves reading the body to
    // the caller, so the span has to stay open until that is done; a span already recorded here
    // would have ended too early.
    for (auto* reply : {&own_reply, &raw_reply}) {
      if (*reply == nullptr) continue;
      EXPECT_TRUE(processor->spans.empty()) << c.name << ": ended before its body";
      char buf[64];
      // Reads to the end, which is what ends the span and lets Only find it below. A failed read
      // or zero bytes stops the loop.
      while (true) {
        auto n = (*reply)->response.body->Read(buf, sizeof buf);
        if (!n || *n == 0) break;
      }
    }
    const SpanData& span = Only();
    EXPECT_EQ(span.status, StatusCode::kOk) << c.name;
    EXPECT_EQ(StrAttr(span, "gen_ai.agent.name"), c.reply_attributes ? "n" : "<none>") << c.name;
    EXPECT_EQ(StrAttr(span, "quorvelid.session.id"), c.reply_attributes ? "s" : "<none>") << c.name;
    EXPECT_EQ(Attr(span, "gen_ai.request.stream") != nullptr, c.stream) << c.name;
  }
}

// The settings of local work are those a call with the same options would carry; an option
// that fails switches tracing off rather than failing the work.
TEST(OpenTelemetryOptionsTest, SettingsOfACallWithTheseOptions) {
  // Fills two fields directly, while the conversation id below comes from a separate option; the
  // result has to hold what both of them set.
  auto set = sdk::RequestOption::FromFunc([](sdk::RequestConfig& c) -> base::Status {
    c.open_telemetry.platform = "bedrock";
    c.open_telemetry.provider_name = "aws.bedrock";
    return {};
  });
  Options got = sdk::OpenTelemetryOptions(base::Context::Background(),
                                          {set, sdk::WithOpenTelemetryConversationID("conv_1")});
  // Unset, not true: no option spoke about the switch, so the decision is left to the environment.
  EXPECT_FALSE(got.enabled.has_value());
  EXPECT_EQ(got.platform, "bedrock");
  EXPECT_EQ(got.provider_name, "aws.bedrock");
  EXPECT_EQ(got.conversation_id, "conv_1");

  auto broken = sdk::RequestOption::FromFunc(
      [](sdk::RequestConfig&) -> base::Status { return base::Fail("bad option"); });
  // The working option comes first, which shows that a later failure still switches tracing off.
  got = sdk::OpenTelemetryOptions(base::Context::Background(), {set, broken});
  EXPECT_EQ(got.enabled, std::optional<bool>(false));
  // An explicit false yields no scope at all, even though these options carry no environment that
  // says so.
  EXPECT_FALSE(TracerScope(got).has_value());
}

}  // namespace
}  // namespace kiv::telemetry
