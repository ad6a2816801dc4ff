// The pipeline over the real transport against the local mock service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <kiv/base/ascii.h>
#include <kiv/json/document.h>
#include <kiv/json/path.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/auth/federation.h>
#include <kiv/sdk/client.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/raw_json.h>
#include <kiv/sdk/sse.h>

#include "../mock/mock_process.h"

namespace kiv::sdk {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// Each test has a mock of its own, so scripts and recorded requests do not pass from one test to
// the next.
class MockTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp makes gtest skip the test body, so no test runs without its
  // service.
  void SetUp() override { ASSERT_TRUE(mock_.ok()) << "mock service did not start"; }

  // Leaves the retry limit at its default, which the tests that count attempts rely on. The
  // environment is shut out so that settings on the machine cannot change what is sent.
  Client NewMockClient(RequestOptions extra = {}) {
    RequestOptions options = {WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()),
                              option::WithAPIKey("sk-test")};
    options.insert(options.end(), extra.begin(), extra.end());
    return NewClient(options);
  }

  // The recorded requests' retry-count headers.
  struct Seen {
    std::string retry_count;
  };
  // Reads back one entry for each request the mock received. An unreadable record gives an empty
  // list, which the size checks then report.
  std::vector<Seen> Requests() {
    std::vector<Seen> out;
    auto doc = mock_.Requests();
    if (!doc) return out;
    for (json::View r : doc->root()) {
      Seen s;
      // Each header is a pair of name and value. Names are compared without regard to case, as
      // HTTP defines them.
      for (json::View h : r.Get("headers")) {
        std::string name = h[0].String();
        if (base::EqualFold(name, "X-Brakkenly-Retry-Count")) s.retry_count = h[1].String();
      }
      out.push_back(s);
    }
    return out;
  }

  mock::MockProcess mock_;
};

TEST_F(MockTest, ThreeServerErrorsGiveThreeAttemptsWithBackoff) {
  // The rule is not marked "once", so it answers all three attempts with the same 500.
  ASSERT_TRUE(mock_.Script(R"({"method":"GET","path":"/v1/models","status":500,
                               "body":{"error":{"type":"api_error","message":"down"}}})"));
  // The pauses are recorded instead of waited through.
  std::vector<std::chrono::nanoseconds> waits;
  // Replaces the pause with a function that notes the delay and returns at once, so the next
  // attempt follows immediately.
  RequestOption record = RequestOption::FromFunc([&waits](RequestConfig& c) -> base::Status {
    c.wait_before_retry = [&waits](const base::Context&, std::chrono::nanoseconds delay) {
      waits.push_back(delay);
    };
    return {};
  });
  auto s =
      NewMockClient({record}).Get(base::Context::Background(), "v1/models", {}, DecodeTarget());
  ASSERT_FALSE(s);
  const ApiError* api = s.error().As<ApiError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status_code, 500);
  auto seen = Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].retry_count, "0");
  EXPECT_EQ(seen[1].retry_count, "1");
  EXPECT_EQ(seen[2].retry_count, "2");
  // Waits lie in (375 ms, 500 ms] and (750 ms, 1 s].
  using std::chrono::milliseconds;
  // Three attempts have two pauses between them. The base doubles from 500 ms to 1 s, and the
  // jitter takes off less than a quarter of each.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_GT(waits[0], milliseconds(375));
  EXPECT_LE(waits[0], milliseconds(500));
  EXPECT_GT(waits[1], milliseconds(750));
  EXPECT_LE(waits[1], milliseconds(1000));
}

// Retries are at their default here, so the single recorded request comes from the 404 itself and
// not from a limit.
TEST_F(MockTest, NotFoundIsNotRetried) {
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/x","status":404,"headers":{"request-id":"req_9"},
                               "body":{"error":{"type":"not_found_error","message":"nope"}}})"));
  auto s = NewMockClient().Get(base::Context::Background(), "v1/x", {}, DecodeTarget());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "quorvelid: 404 nope (request_id: req_9, path: /v1/x, type: not_found_error)");
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(MockTest, ShouldRetryHeaderIsObeyedBothWays) {
  // The first rule for /v1/a is used once, so the 400 is followed by the 200. The 503 for /v1/b
  // would be retried without its header.
  ASSERT_TRUE(mock_.Script(R"([
      {"path":"/v1/a","status":400,"headers":{"x-should-retry":"true","Retry-After-Ms":"0"},"once":true},
      {"path":"/v1/a","status":200,"body":{"ok":true}},
      {"path":"/v1/b","status":503,"headers":{"x-should-retry":"false"}}])"));
  std::string body;
  Client client = NewMockClient();
  ASSERT_TRUE(client.Get(base::Context::Background(), "v1/a", {}, DecodeTarget::Bytes(&body)));
  EXPECT_EQ(body, R"({"ok": true})");
  EXPECT_EQ(Requests().size(), 2u);
  auto s = client.Get(base::Context::Background(), "v1/b", {}, DecodeTarget());
  ASSERT_FALSE(s);
  // The record covers the whole test: two requests for /v1/a and just one more for /v1/b.
  EXPECT_EQ(Requests().size(), 3u);
}

// The option is given for this one call, and the 503 that would otherwise be retried ends it after
// a single request.
TEST_F(MockTest, ConservativeOperationIsNotResentAfter503) {
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/agents","status":503})"));
  auto s = NewMockClient().Post(base::Context::Background(), "v1/agents", {}, DecodeTarget(),
                                {WithConservativeRetries()});
  ASSERT_FALSE(s);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST(ConnectionRefused, GivesConnectionErrorText) {
  // A port that was free a moment ago: nothing listens on it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel pick a free one in bind; getsockname then tells
  // which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  // The socket never listened, and once closed it leaves the port free, so a connection to it is
  // refused.
  close(fd);

  std::string host = "127.0.0.1:" + std::to_string(port);
  Client client =
      NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL("http://" + host + "/"),
                 option::WithMaxRetries(0)});
  auto s = client.Get(base::Context::Background(), "v1/x", {}, DecodeTarget());
  ASSERT_FALSE(s);
  ASSERT_TRUE(s.error().Is<ConnectionError>()) << s.error().message();
  EXPECT_TRUE(s.error().message().starts_with("quorvelid: connection to " + host + " failed: "))
      << s.error().message();
}

// The delays add up: the events leave the server at about 0, 0.4, 0.8 and 1.2 seconds. If the
// client held the body back until its end, all of them would arrive at about 1.2.
TEST_F(MockTest, EventsArriveWhileServerIsStillSending) {
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/messages","events":[
      {"event":"message_start","data":{"n":1}},
      {"event":"ping","data":{},"delay":0.4},
      {"event":"content_block_delta","data":{"n":2},"delay":0.4},
      {"event":"message_stop","data":{"n":3},"delay":0.4}]})"));
  std::shared_ptr<Reply> reply;
  auto started = std::chrono::steady_clock::now();
  auto status = NewMockClient().Post(base::Context::Background(), "v1/messages", {},
                                     DecodeTarget::Raw(&reply));
  auto stream = sse::NewStream<RawJSON>(reply, status);
  std::vector<double> at;
  std::vector<std::string> got;
  while (stream.Next()) {
    at.push_back(duration<double>(std::chrono::steady_clock::now() - started).count());
    got.push_back(stream.Current().raw);
  }
  ASSERT_FALSE(stream.Err()) << stream.Err()->message();
  // Four events were sent but three come out, because the stream does not hand the ping to its
  // reader.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "{\"n\": 1}\n");
  EXPECT_LT(at[0], 0.35);  // before the server sent the rest
  // Next skips the ping at 0.4 and returns with the event at 0.8.
  EXPECT_GT(at[1], 0.7);
  EXPECT_GT(at[2], at[1] + 0.3);
}

// The headers and the first event arrive well within the 500 ms, and the second event is due only
// after 2 seconds. The time-out must therefore still be running while the stream is read.
TEST_F(MockTest, AttemptTimeoutAlsoBoundsReadingTheBody) {
  ASSERT_TRUE(mock_.Script(R"({"path":"/v1/messages","events":[
      {"event":"message_start","data":{"n":1}},
      {"event":"message_stop","data":{"n":2},"delay":2}]})"));
  std::shared_ptr<Reply> reply;
  auto started = std::chrono::steady_clock::now();
  auto status =
      NewMockClient({option::WithRequestTimeout(milliseconds(500))})
          .Post(base::Context::Background(), "v1/messages", {}, DecodeTarget::Raw(&reply));
  auto stream = sse::NewStream<RawJSON>(reply, status);
  ASSERT_TRUE(stream.Next());
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  // Lies between the time-out and the 2 second delay, which shows that the read was cut short and
  // not waited out.
  EXPECT_LT(duration<double>(std::chrono::steady_clock::now() - started).count(), 1.5);
}

// One client used by many threads at once, half of them through copies of it: every call gets
// its own request and reply, and the token cache the copies share asks for one token however
// many calls wait for it.
TEST_F(MockTest, OneClientServesManyThreadsAtOnce) {
  // The token reply is held back for 0.2 seconds, so the other threads reach the cache while the
  // first token request is still open.
  ASSERT_TRUE(mock_.Script(R"([{"method":"POST","path":"/v1/oauth/token","delay":0.2,
      "body":{"access_token":"fed","token_type":"Bearer","expires_in":3600}},
      {"method":"POST","path":"/v1/messages","body":{"id":"msg_1","type":"message",
       "role":"assistant","model":"vorune-test-1","content":[{"type":"text","text":"hi"}],
       "stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}}}])"));
  // Atomic, because the callback runs on whichever calling thread needs the token.
  std::atomic<int> identity_calls{0};
  auto federation = auth::WithFederationTokenProvider(
      [&identity_calls](const base::Context&) -> base::Result<std::string> {
        ++identity_calls;
        return std::string("jwt.a.b");
      },
      {"rule-1", "org-1", "", ""});
  const Client client =
      NewClient({WithoutEnvironmentDefaults(), option::WithBaseURL(mock_.url()), federation});

  constexpr int kThreads = 16;
  constexpr int kCallsEach = 4;
  // Sized before the threads start, and each thread writes only to its own slot, so no lock is
  // needed.
  std::vector<std::string> faults(kThreads);
  {
    // A jthread joins when destroyed, so the closing brace of this block waits for all of them
    // before the results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value, since the loop goes on changing it while the threads run.
      threads.emplace_back([&client, &faults, t] {
        // Copied inside the thread, so copies are made while other threads are already making
        // calls. Even threads use the shared client, odd ones their copy.
        const Client copy = client;
        const Client& use = t % 2 == 0 ? client : copy;
        for (int i = 0; i < kCallsEach; ++i) {
          api::TextBlockParam text;
          text.text = "call " + std::to_string(t) + "." + std::to_string(i);
          api::MessageParam turn;
          turn.of_user.emplace().content.emplace().emplace_back().of_text = std::move(text);
          api::MessageNewParams params;
          params.model = "vorune-test-1";
          params.max_tokens = 16;
          params.messages = {turn};
          auto reply = use.messages().New(base::Context::Background(), params);
          if (!reply) {
            faults[t] += reply.error().message() + "; ";
          } else if ((*reply)->ID().value != "msg_1") {
            faults[t] += "reply " + std::string((*reply).RawJSON()) + "; ";
          }
        }
      });
    }
  }  // every thread has ended
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
  // 64 calls led to a single request for an identity token.
  EXPECT_EQ(identity_calls.load(), 1);

  std::set<std::string> texts;
  int token_requests = 0;
  int message_requests = 0;
  for (const mock::SeenRequest& r : mock_.SeenRequests()) {
    if (r.path == "/v1/oauth/token") {
      // Token requests are counted and skipped, because the checks below hold for message requests
      // only.
      ++token_requests;
      continue;
    }
    ++message_requests;
    EXPECT_EQ(r.Header("Authorization"), "Bearer fed");
    auto body = json::Document::ParseValid(r.body);
    ASSERT_TRUE(body) << r.body;
    // A set drops repeats, so 16 * 4 = 64 distinct texts in 64 requests means that each call's
    // text arrived exactly once.
    texts.insert(body->root().Get("messages")[0].Get("content")[0].Get("text").String());
  }
  EXPECT_EQ(token_requests, 1);
  EXPECT_EQ(message_requests, kThreads * kCallsEach);
  // Each call sent its own body: no request was lost, doubled or mixed with another's.
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kCallsEach));
  // The first call of the first thread and the last call of the last one.
  EXPECT_TRUE(texts.contains("call 0.0") && texts.contains("call 15.3"));
}

}  // namespace
}  // namespace kiv::sdk
