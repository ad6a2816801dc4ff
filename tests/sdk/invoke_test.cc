/*
 * Drives the SDK's generic call path against a fake transport. An operation row plus a Call become
 * a request path, a list of options and then a sent request, and the tests check each of these
 * stages. Some tests run Invoke or ModelService and read what transport_.sent recorded; others
 * apply OperationOptions to a RequestConfig and inspect it with nothing sent. Where a reply is
 * needed, it is queued or set as the fallback before the call.
 */
#include "kiv/sdk/invoke.h"

#include <gtest/gtest.h>

#include <kiv/api/models.h>
#include <kiv/api/ops.h>
#include <kiv/sdk/models.h>
#include <kiv/sdk/options.h>

#include "fake_client.h"

namespace kiv::sdk {
namespace {

using testing::FakeReply;
using testing::FakeTransport;

// Ids are matched to these names by position, so the order here must follow the placeholders in
// the row's path.
constexpr std::string_view kTwoParams[] = {"session_id", "thread_id"};
// Runs parallel to kTwoParams: the first id becomes the first attribute, the second id the second.
constexpr std::string_view kTwoAttrs[] = {"quorvelid.session.id", "quorvelid.thread.id"};
// A two-level beta row, made from a generated one so that it keeps up with the row's fields.
const api::OpSpec kThreadGet = [] {
  // Fields not assigned below keep the values of the model row, so this row stays complete when
  // OpSpec changes.
  api::OpSpec op = api::kOpModelServiceGet;
  op.name = "BetaThreadService.Get";
  op.path = "v1/sessions/{session_id}/threads/{thread_id}";
  op.path_params = kTwoParams;
  op.beta = true;
  op.default_beta = "managed-agents-2026-04-01";
  op.span_name = "quorvelid.sessions.threads.retrieve";
  op.span_route = "/v1/sessions/{session_id}/threads/{thread_id}";
  op.span_attributes = kTwoAttrs;
  return op;
}();

using InvokeTest = testing::FakeClientTest;

TEST_F(InvokeTest, EmptyIdentifierFailsBeforeAnyRequestParentFirst) {
  struct Case {
    std::vector<std::string> ids;
    std::string message;
  };
  // With both ids empty the error names session_id, which shows that ids are checked in path order
  // and that the first gap ends the check.
  for (const Case& c : {Case{{"", ""}, "missing required session_id parameter"},
                        Case{{"s1", ""}, "missing required thread_id parameter"},
                        Case{{"", "t1"}, "missing required session_id parameter"}}) {
    base::Status s = Invoke(base::Context::Background(), kThreadGet, Client(),
                            Call{.ids = c.ids, .params = {}, .headers = {}, .options = {}}, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), c.message);
  }
  // Covers all three cases at once: none of them reached the transport.
  EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(InvokeTest, PathIsEscapedPerSegment) {
  // The slash inside the first id becomes %2F, so an id cannot add a path segment of its own; the
  // space becomes %20.
  auto path = OperationPath(kThreadGet, std::vector<std::string>{"a/b", "c d"});
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "v1/sessions/a%2Fb/threads/c%20d");
}

// Header entries on the call switch the beta header to one joined value: the call's x and y, then
// the row's default beta, then the value added by the option.
TEST_F(InvokeTest, CallerTagsComeFirstThenEveryEarlierBetaValue) {
  transport_.fallback = FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  Call call{.ids = {"s1", "t1"},
            .params = {},
            .headers = {{"quorvelid-beta", "x"}, {"quorvelid-beta", "y"}},
            .options = {option::WithHeaderAdd("quorvelid-beta", "caller")}};
  ASSERT_TRUE(Invoke(base::Context::Background(), kThreadGet, Client(), call, {}));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"x,y,managed-agents-2026-04-01,caller"}));
}

// With no beta entry in call.headers nothing is joined: the row's default and the option's value
// stay two separate header values, in that order.
TEST_F(InvokeTest, WithoutCallerTagsBetaValuesTravelUnchanged) {
  transport_.fallback = FakeReply(200, {{"Content-Type", "application/json"}}, "{}");
  Call call{.ids = {"s1", "t1"},
            .params = {},
            .headers = {},
            .options = {option::WithHeaderAdd("quorvelid-beta", "b2")}};
  ASSERT_TRUE(Invoke(base::Context::Background(), kThreadGet, Client(), call, {}));
  EXPECT_EQ(transport_.sent[0].headers.Values("quorvelid-beta"),
            (std::vector<std::string_view>{"managed-agents-2026-04-01", "b2"}));
}

TEST_F(InvokeTest, RecordHeadersReplaceTheClientsAndSpanCarriesUnescapedIds) {
  RequestOptions service = Client();
  service.push_back(option::WithHeader("quorvelid-workspace-id", "client"));
  Call call{.ids = {"a/b", "t"},
            .params = {},
            .headers = {{"quorvelid-workspace-id", "record"}},
            .options = {}};
  // Applying the options to a bare config shows what a request would carry without sending one.
  RequestOptions options = OperationOptions(kThreadGet, service, call);
  RequestConfig config;
  ASSERT_TRUE(config.Apply(options));
  EXPECT_EQ(config.request.headers.Get("quorvelid-workspace-id"), "record");
  EXPECT_EQ(config.open_telemetry.span_name, "quorvelid.sessions.threads.retrieve");
  // Attributes keep the id as the caller gave it, "a/b", although the same id is escaped when it
  // goes into a path.
  EXPECT_EQ(config.open_telemetry.attributes,
            (std::vector<std::pair<std::string, std::string>>{{"quorvelid.session.id", "a/b"},
                                                              {"quorvelid.thread.id", "t"}}));
  // The qualifiers are held by pointer, so null is ruled out before the lookup.
  ASSERT_NE(config.qualifiers, nullptr);
  EXPECT_EQ(config.qualifiers->at("beta"), "true");
}

TEST_F(InvokeTest, OnlyCreatingRowsNameTheCreatedObjectOnTheSpan) {
  RequestConfig create;
  // An empty Call is enough here, since building options does not run the identifier check that
  // Invoke makes.
  ASSERT_TRUE(create.Apply(OperationOptions(api::kOpBetaAgentServiceNew, Client(), Call{})));
  ASSERT_TRUE(create.open_telemetry.created_id_hook);
  struct Case {
    std::string_view body;
    std::optional<std::pair<std::string, std::string>> attribute;
  };
  // An attribute comes out for a non-empty string id alone. An empty, numeric or absent id, a null
  // body and unparsable text each give nullopt, so a bad body costs the attribute and not the
  // call.
  for (const Case& c : {Case{R"({"type":"agent","id":"agent_1"})",
                             std::pair<std::string, std::string>{"gen_ai.agent.id", "agent_1"}},
                        Case{R"({"id":""})", std::nullopt}, Case{R"({"id":7})", std::nullopt},
                        Case{R"({"type":"agent"})", std::nullopt}, Case{"null", std::nullopt},
                        Case{"not json", std::nullopt}}) {
    EXPECT_EQ(create.open_telemetry.created_id_hook(c.body), c.attribute) << c.body;
  }
  // The hook belongs to one request: a copy made for a following page has none.
  std::optional<RequestConfig> copy = create.Clone(base::Context::Background());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->open_telemetry.created_id_hook);

  // The read operation of the same service gets no hook, because it creates nothing.
  RequestConfig get;
  ASSERT_TRUE(get.Apply(OperationOptions(api::kOpBetaAgentServiceGet, Client(), Call{})));
  EXPECT_FALSE(get.open_telemetry.created_id_hook);
}

TEST_F(InvokeTest, GeneratedServiceSendsQueryAndWalksPages) {
  // Replies are served in the order they are added. has_more asks for a second page, and last_id
  // "m1" becomes its after_id.
  transport_.Add(FakeReply(200, {{"Content-Type", "application/json"}},
                           R"({"data":[{"id":"m1"}],"has_more":true,"last_id":"m1"})"));
  transport_.Add(FakeReply(200, {{"Content-Type", "application/json"}},
                           R"({"data":[{"id":"m2"}],"has_more":false,"last_id":"m2"})"));
  ModelService models{Client()};
  api::ModelListParams params;
  params.limit = json::Opt<int64_t>(1);
  params.lifecycle = std::vector<std::string>{"active"};
  auto pager = models.ListAutoPaging(base::Context::Background(), params);
  std::vector<std::string> ids;
  while (pager.Next()) ids.push_back(pager.Current()->ID().value);
  // Next returns false at the end as well as on failure, so the error has to be looked at
  // separately.
  EXPECT_FALSE(pager.Err());
  EXPECT_EQ(ids, (std::vector<std::string>{"m1", "m2"}));
  ASSERT_EQ(transport_.sent.size(), 2u);
  // Query keys come out sorted, lifecycle before limit although limit was set first, and the
  // brackets of the list key are escaped.
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/models?lifecycle%5B%5D=active&limit=1");
  // The following page repeats the filters of the first and adds the cursor, which sorts to the
  // front.
  EXPECT_EQ(transport_.sent[1].url,
            "http://api.test/v1/models?after_id=m1&lifecycle%5B%5D=active&limit=1");
}

TEST_F(InvokeTest, GeneratedServiceGetsOneRecord) {
  transport_.Add(FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"m1"})"));
  ModelService models{Client()};
  auto model = models.Get(base::Context::Background(), "m1");
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ((*model)->ID().value, "m1");
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/models/m1");
  // This row is not a beta one, so no beta header is added.
  EXPECT_FALSE(transport_.sent[0].headers.Has("quorvelid-beta"));
}

}  // namespace
}  // namespace kiv::sdk
