#include "http/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/transport.h"

namespace http {
namespace {

base::Result<Response> Send(const std::string& method, const std::string& url,
                            std::string body = "") {
  Request r;
  r.method = method;
  r.url = url;
  r.body = std::move(body);
  r.has_body = !r.body.empty();
  return DefaultTransport().Send(base::Context::Background(), r, nullptr);
}

TEST(LoopbackServerTest, RoutesByMethodAndPath) {
  LoopbackServer server;
  ServerRequest seen;
  server.Handle("GET", "/callback", [&](const ServerRequest& req, ServerReply& reply) {
    seen = req;
    reply.headers.Set("Content-Type", "text/html");
    reply.headers.Set("X-Served", "yes");
    reply.body = "<p>done</p>";
  });
  server.Handle("POST", "/echo", [](const ServerRequest& req, ServerReply& reply) {
    reply.status = 201;
    reply.body = req.body;
  });
  ASSERT_TRUE(server.Start());
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));

  auto got = Send("GET", server.url() + "/callback?code=a%20b&state=s");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->headers.Get("Content-Type"), "text/html");
  EXPECT_EQ(got->headers.Get("X-Served"), "yes");
  EXPECT_EQ(*ReadAll(*got->body), "<p>done</p>");
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/callback");
  EXPECT_EQ(seen.raw_query, "code=a%20b&state=s");

  auto echoed = Send("POST", server.url() + "/echo", "payload");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 201);
  EXPECT_EQ(*ReadAll(*echoed->body), "payload");

  const std::pair<const char*, const char*> misses[] = {{"POST", "/callback"}, {"GET", "/other"}};
  for (const auto& [method, path] : misses) {
    auto miss = Send(method, server.url() + path);
    ASSERT_TRUE(miss);
    EXPECT_EQ(miss->status, 404) << method << " " << path;
    EXPECT_EQ(*ReadAll(*miss->body), "404 page not found\n");
  }
  server.Stop();
  server.Stop();
  EXPECT_FALSE(Send("GET", server.url() + "/callback"));
}

TEST(LoopbackServerTest, StreamsChunks) {
  LoopbackServer server;
  server.Handle("GET", "/events", [](const ServerRequest&, ServerReply& reply) {
    reply.headers.Set("Content-Type", "text/event-stream");
    reply.stream = [](const std::function<bool(std::string_view)>& write) {
      write("data: one\n\n");
      write("data: two\n\n");
    };
  });
  ASSERT_TRUE(server.Start());
  auto got = Send("GET", server.url() + "/events");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(got->headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_EQ(*ReadAll(*got->body), "data: one\n\ndata: two\n\n");
}

TEST(LoopbackServerTest, StopCutsALiveStream) {
  LoopbackServer server;
  std::atomic<bool> writes_failed{false};
  server.Handle("GET", "/live", [&](const ServerRequest&, ServerReply& reply) {
    reply.stream = [&](const std::function<bool(std::string_view)>& write) {
      while (write("data: tick\n\n")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      writes_failed = true;
    };
  });
  ASSERT_TRUE(server.Start());
  auto got = Send("GET", server.url() + "/live");
  ASSERT_TRUE(got) << got.error().message();
  char buf[64];
  ASSERT_TRUE(got->body->Read(buf, sizeof buf));
  server.Stop();
  EXPECT_TRUE(writes_failed);
}

TEST(LoopbackServerTest, StopWithoutStart) {
  LoopbackServer server;
  server.Stop();  // nothing to stop; must not hang
}

}  // namespace
}  // namespace http
