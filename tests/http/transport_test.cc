#include "kiv/http/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "../mock/mock_process.h"

namespace kiv::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { mock().Reset(); }
  static mock::MockProcess& mock() { return mock::MockProcess::Shared(); }

  static Request Get(std::string_view path) {
    Request r;
    r.url = mock().Url(path);
    return r;
  }

  static base::Result<Response> Send(const Request& r, ConnectionTrace* trace = nullptr,
                                     const base::Context& ctx = base::Context::Background()) {
    return DefaultTransport().Send(ctx, r, trace);
  }

  // The header names of a recorded wire request, in order.
  static std::vector<std::string> HeaderNames(const std::string& wire) {
    std::vector<std::string> names;
    size_t pos = wire.find("\r\n") + 2;
    for (;;) {
      size_t end = wire.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      std::string line = wire.substr(pos, end - pos);
      names.push_back(line.substr(0, line.find(':')));
      pos = end + 2;
    }
    return names;
  }

  static std::string WireBody(const std::string& wire) {
    return wire.substr(wire.find("\r\n\r\n") + 4);
  }
};

TEST_F(TransportTest, PlainRequestAndReply) {
  mock().Script(R"({"method": "GET", "path": "/v1/models", "headers": {"request-id": "req_1"},
                    "body": {"data": []}})");
  ConnectionTrace trace;
  auto response = Send(Get("/v1/models?limit=2"), &trace);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->status_text, "OK");
  EXPECT_EQ(response->proto, "HTTP/1.1");
  // Reply header names arrive in canonical form, whatever the server wrote.
  EXPECT_EQ(response->headers.fields().front().first, "Request-Id");
  EXPECT_EQ(response->headers.Get("request-id"), "req_1");
  EXPECT_EQ(response->headers.Get("Content-Type"), "application/json");
  auto body = ReadAll(*response->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, R"({"data": []})");
  EXPECT_TRUE(trace.getting_conn);
  EXPECT_TRUE(trace.got_conn);
  EXPECT_THAT(mock().LastRequest(), ::testing::StartsWith("GET /v1/models?limit=2 HTTP/1.1\r\n"));
}

TEST_F(TransportTest, SendsOnlyWhatTheCallerSet) {
  struct Case {
    std::string name;
    std::string method;
    bool has_body;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> wire_names;  // besides Host
  };
  const std::string big(2 << 20, 'x');  // large enough that curl would ask for 100-continue
  const std::vector<Case> cases = {
      {"json post",
       "POST",
       true,
       R"({"a":1})",
       {{"Content-Type", "application/json"}, {"X-Custom", "v"}, {"X-Empty", ""}},
       {"Content-Type", "X-Custom", "X-Empty", "Content-Length"}},
      {"empty post", "POST", false, "", {}, {"Content-Length"}},
      {"large put",
       "PUT",
       true,
       big,
       {{"Content-Type", "application/octet-stream"}},
       {"Content-Type", "Content-Length"}},
      {"get", "GET", false, "", {{"Accept", "application/json"}}, {"Accept"}},
      {"delete", "DELETE", false, "", {}, {}},
      {"caller length ignored",
       "POST",
       true,
       "abc",
       {{"Content-Length", "99"}},
       {"Content-Length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mock().Script(R"({"path": "/echo", "once": true, "status": 204})");
    Request r = Get("/echo");
    r.method = c.method;
    r.has_body = c.has_body;
    r.body = c.body;
    for (const auto& [k, v] : c.headers) r.headers.Add(k, v);
    auto response = Send(r);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 204);
    std::string wire = mock().LastRequest();
    EXPECT_THAT(wire, ::testing::StartsWith(c.method + " /echo HTTP/1.1\r\n"));
    // Host, and the compressions the transport can undo, besides what the caller set.
    std::vector<std::string> expected = c.wire_names;
    expected.insert(expected.begin(), {"Host", "Accept-Encoding"});
    EXPECT_THAT(HeaderNames(wire), UnorderedElementsAreArray(expected));
    EXPECT_EQ(WireBody(wire), c.body);
    if (!c.wire_names.empty() && c.wire_names.back() == "Content-Length") {
      EXPECT_THAT(wire, HasSubstr("Content-Length: " + std::to_string(c.body.size()) + "\r\n"));
    }
    if (c.name == "json post") {
      EXPECT_THAT(wire, HasSubstr("\r\nX-Empty: \r\n"));
    }
  }
}

TEST_F(TransportTest, StreamDeliversEachEventAsItArrives) {
  // The second event is held back for an hour: a transport that buffered would still be waiting
  // for it when the guard below ends the call.
  mock().Script(R"({"path": "/stream", "events": [{"event": "a", "data": "one"},
                    {"event": "b", "data": "two", "delay": 3600}]})");
  auto guard = base::Context::Background().WithTimeout(60s);
  base::CancelOnExit end_guard(guard.cancel);
  auto response = Send(Get("/stream"), nullptr, guard.context);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->headers.Get("Content-Type"), "text/event-stream");
  std::string got;
  char buf[256];
  while (got.find("\n\n") == std::string::npos) {
    auto n = response->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    ASSERT_GT(*n, 0u) << "stream ended early";
    got.append(buf, *n);
  }
  EXPECT_EQ(got, "event: a\ndata: one\n\n");
  response->body->Close();
}

TEST_F(TransportTest, CloseFromAnotherThreadEndsABlockedRead) {
  // Were the close not to end the read, it would return the "y" that comes 10 s later.
  mock().Script(R"({"path": "/slow", "chunks": [[0, "x"], [10, "y"]]})");
  std::atomic<bool> armed = false;
  std::promise<void> waiting;
  CurlTransportOptions options;
  options.before_wait = [&] {
    if (armed.exchange(false)) waiting.set_value();
  };
  auto response =
      NewCurlTransport(options)->Send(base::Context::Background(), Get("/slow"), nullptr);
  ASSERT_TRUE(response) << response.error().message();
  char buf[16];
  auto first = response->body->Read(buf, sizeof buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(buf, *first), "x");

  armed = true;
  std::jthread closer([&] {
    waiting.get_future().wait();
    response->body->Close();
  });
  auto blocked = response->body->Read(buf, sizeof buf);
  EXPECT_FALSE(blocked);
  closer.join();
  EXPECT_FALSE(response->body->Read(buf, sizeof buf));
}

TEST_F(TransportTest, ContextEndsTheExchange) {
  struct Case {
    std::string name;
    std::string reply;
    bool cancel;       // else a 300 ms deadline
    bool during_body;  // else while waiting for the headers
  };
  const std::vector<Case> cases = {
      {"deadline in body", R"({"path": "/c", "chunks": [[0, "a"], [10, "b"]]})", false, true},
      {"cancel in body", R"({"path": "/c", "chunks": [[0, "a"], [10, "b"]]})", true, true},
      {"deadline before headers", R"({"path": "/c", "delay": 10})", false, false},
      {"cancel before headers", R"({"path": "/c", "delay": 10})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mock().Reset();
    mock().Script(c.reply);
    auto scope = c.cancel ? base::Context::Background().WithCancel()
                          : base::Context::Background().WithTimeout(300ms);
    // A cancel comes at the exchange's first wait for the network once armed: before the
    // headers, or in the body once its first piece was read.
    std::atomic<bool> armed = c.cancel && !c.during_body;
    CurlTransportOptions options;
    options.before_wait = [&] {
      if (armed.exchange(false)) scope.cancel();
    };
    base::Error error;
    auto response = NewCurlTransport(options)->Send(scope.context, Get("/c"), nullptr);
    if (c.during_body) {
      ASSERT_TRUE(response) << response.error().message();
      char buf[16];
      ASSERT_TRUE(response->body->Read(buf, sizeof buf));
      armed = c.cancel;
      auto n = response->body->Read(buf, sizeof buf);
      ASSERT_FALSE(n);
      error = n.error();
    } else {
      ASSERT_FALSE(response);
      error = response.error();
    }
    if (c.cancel) {
      EXPECT_TRUE(error.Is<base::CanceledError>()) << error.message();
    } else {
      EXPECT_TRUE(error.Is<base::DeadlineExceededError>()) << error.message();
    }
    EXPECT_FALSE(error.Is<TransportErrorPayload>());
  }
}

TEST_F(TransportTest, RefusedConnectionNamesTheHost) {
  int port = mock::RefusedPort();
  Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
  ConnectionTrace trace;
  auto response = Send(r, &trace);
  ASSERT_FALSE(response);
  const auto* payload = response.error().As<TransportErrorPayload>();
  ASSERT_NE(payload, nullptr) << response.error().message();
  EXPECT_EQ(payload->host, "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(payload->timeout);
  EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1"));
  // Never connected, so nothing was written: a resend is safe.
  EXPECT_TRUE(trace.getting_conn);
  EXPECT_FALSE(trace.got_conn);
}

TEST_F(TransportTest, DroppedConnectionAfterTheRequestWasWritten) {
  mock().Script(R"({"method": "POST", "path": "/drop", "drop": true})");
  Request r = Get("/drop");
  r.method = "POST";
  r.body = "{}";
  r.has_body = true;
  ConnectionTrace trace;
  auto response = Send(r, &trace);
  ASSERT_FALSE(response);
  const auto* payload = response.error().As<TransportErrorPayload>();
  ASSERT_NE(payload, nullptr) << response.error().message();
  EXPECT_EQ(payload->host, "127.0.0.1:" + std::to_string(mock().port()));
  // The server may have acted on it: not safe to resend blindly.
  EXPECT_TRUE(trace.got_conn);
}

TEST_F(TransportTest, ContentLengthsThatDisagreeAreRefused) {
  struct Case {
    std::string lengths;  // the Content-Length fields, as a JSON list of pairs
    bool refused;
  } cases[] = {
      {R"([["Content-Length", "11"], ["Content-Length", "5"]])", true},
      {R"([["Content-Length", "11, 5"]])", true},
      {R"([["Content-Length", "11"], ["Content-Length", "11"]])", false},
      {R"([["Content-Length", "11 , 11"]])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lengths);
    mock().Reset();
    mock().Script(R"({"path": "/m", "body": "{\"id\":\"m1\"}", "headers": )" + c.lengths + "}");
    auto response = Send(Get("/m"));
    if (c.refused) {
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message(), "http: the reply's Content-Length headers disagree");
      // Sending again would meet the same reply.
      EXPECT_NE(response.error().As<ProtocolErrorPayload>(), nullptr);
      continue;
    }
    ASSERT_TRUE(response) << response.error().message();
    auto body = ReadAll(*response->body);
    ASSERT_TRUE(body) << body.error().message();
    EXPECT_EQ(*body, R"({"id":"m1"})");
  }
}

TEST_F(TransportTest, RedirectsFollowedOnlyWhenAsked) {
  mock().Script(R"([{"path": "/old", "status": 302, "headers": {"Location": "/new"}},
                    {"path": "/new", "body": "arrived"}])");
  auto unfollowed = Send(Get("/old"));
  ASSERT_TRUE(unfollowed) << unfollowed.error().message();
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->headers.Get("Location"), "/new");

  Request r = Get("/old");
  r.follow_redirects = true;
  auto followed = Send(r);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(*ReadAll(*followed->body), "arrived");
}

TEST_F(TransportTest, LargeBodyArrivesWholeThroughSmallReads) {
  // Larger than the transport's buffer, so curl is paused and resumed along the way.
  std::string expected(1 << 20, 'z');
  for (size_t i = 0; i < expected.size(); i += 4099) expected[i] = static_cast<char>('a' + i % 26);
  mock().Script(R"({"path": "/big", "body": ")" + expected + R"("})");
  auto response = Send(Get("/big"));
  ASSERT_TRUE(response) << response.error().message();
  std::string got;
  char buf[1000];
  for (;;) {
    auto n = response->body->Read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().message();
    if (*n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(TransportTest, ResponseHeaderTimeout) {
  mock().Script(R"({"path": "/late", "delay": 5})");
  auto transport = NewCurlTransport({.response_header_timeout = 200ms});
  auto response = transport->Send(base::Context::Background(), Get("/late"), nullptr);
  ASSERT_FALSE(response);
  const auto* payload = response.error().As<TransportErrorPayload>();
  ASSERT_NE(payload, nullptr);
  EXPECT_TRUE(payload->timeout);
  EXPECT_EQ(response.error().message(), "net/http: timeout awaiting response headers");
}

TEST_F(TransportTest, RefusesUnsafeRequestsBeforeSending) {
  struct Case {
    std::string name;
    std::string url;
    std::string header_name;
    std::string header_value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"line break in value", mock().Url("/x"), "X-Note", "a\r\nInjected: yes",
       "http: invalid header field value for \"X-Note\""},
      {"bad name", mock().Url("/x"), "X Note", "a", "http: invalid header field name \"X Note\""},
      {"file scheme", "file:///etc/passwd", "", "", "unsupported protocol scheme \"file\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.url = c.url;
    if (!c.header_name.empty()) r.headers.Add(c.header_name, c.header_value);
    auto response = Send(r);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), c.error);
  }
}

TEST_F(TransportTest, HeadHasNoBody) {
  mock().Script(R"({"method": "HEAD", "path": "/h", "body": "ignored"})");
  Request r = Get("/h");
  r.method = "HEAD";
  auto response = Send(r);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(*ReadAll(*response->body), "");
}

}  // namespace
}  // namespace kiv::http
