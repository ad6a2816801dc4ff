#include "kiv/http/loopback_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <kiv/http/transport.h>

#include "../base/fail_thread_starts.h"
#include "../base/open_descriptors.h"

namespace kiv::http {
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

// A client socket connected to the server, or -1.
int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed `fd` within `within`.
bool ClosedWithin(int fd, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
  return false;
}

// What `req`, sent as it stands, got back by the server's close, or "" when the connection
// failed.
std::string RawExchange(int port, const std::string& req) {
  int fd = Dial(port);
  if (fd < 0) return "";
  std::string out;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return out;
}

// What a plain GET of `path` got back, or "" when the connection failed.
std::string RawGet(int port, const std::string& path) {
  return RawExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Retries a GET of /ok until it is served, for up to 10 seconds.
bool ServedAgain(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (RawGet(port, "/ok").find("\r\n\r\nok") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void HandleOk(LoopbackServer& server) {
  server.Handle("GET", "/ok", [](const ServerRequest&, ServerReply& reply) { reply.body = "ok"; });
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
    reply.body = req.read_body(1024).value_or("");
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

TEST(LoopbackServerTest, AQuietStreamsContextEndsWhenTheClientLeaves) {
  LoopbackServer server;
  std::promise<void> ended;
  server.Handle("GET", "/live", [&](const ServerRequest& req, ServerReply& reply) {
    base::Context ctx = req.context;
    reply.stream = [&ended, ctx](const std::function<bool(std::string_view)>& write) {
      write("data: hello\n\n");
      ctx.WaitFor(std::chrono::seconds(30));  // nothing more to say
      ended.set_value();
    };
  });
  ASSERT_TRUE(server.Start());
  int fd = Dial(server.port());
  ASSERT_GE(fd, 0);
  std::string req = "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  while (got.find("hello") == std::string::npos) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
}

TEST(LoopbackServerTest, ABodyIsReadOnlyAsFarAsItsHandlerAsks) {
  LoopbackServer server;
  server.SetLimits({.request_deadline = std::chrono::milliseconds(300)});
  server.Handle("POST", "/ignore",
                [](const ServerRequest&, ServerReply& reply) { reply.body = "ignored"; });
  server.Handle("POST", "/first4", [](const ServerRequest& req, ServerReply& reply) {
    base::Result<std::string> body = req.read_body(4);
    reply.body = body ? *body : "error: " + body.error().message();
  });
  ASSERT_TRUE(server.Start());
  struct Case {
    std::string path, framing, body, reply;
  };
  const std::vector<Case> cases = {
      {"/ignore", "Content-Length: 16777216", "", "ignored"},
      {"/first4", "Content-Length: 10", "abcdef", "abcd"},
      {"/first4", "Content-Length: 2", "ab", "ab"},
      {"/first4", "", "", ""},
      {"/first4", "Content-Length: 10", "abc", "error: http: request body not received in time"},
      {"/first4", "Content-Length: -1", "", "bad content length\n"},
      {"/first4", "Content-Length: 2\r\nContent-Length: 2", "ab", "ab"},
      {"/first4", "Content-Length: 2\r\nContent-Length: 3", "abc", "bad content length\n"},
      {"/first4", "Transfer-Encoding: chunked", "", "length required\n"},
  };
  for (const Case& c : cases) {
    std::string req = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!c.framing.empty()) req += c.framing + "\r\n";
    std::string got = RawExchange(server.port(), req + "\r\n" + c.body);
    size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << c.path << " " << c.framing;
    EXPECT_EQ(got.substr(end + 4), c.reply) << c.path << " " << c.framing << " " << c.body;
  }
}

TEST(LoopbackServerTest, AHeadSentSlowlyIsCutAtTheDeadline) {
  LoopbackServer server;
  std::atomic<bool> handled{false};
  server.Handle("GET", "/", [&](const ServerRequest&, ServerReply&) { handled = true; });
  server.SetLimits({.request_deadline = std::chrono::milliseconds(300)});
  ASSERT_TRUE(server.Start());
  int fd = Dial(server.port());
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop_feeding{false};
  // One header line every 100 ms: each read is quick, the head never ends.
  std::thread feeder([&] {
    send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    while (!stop_feeding) {
      if (send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(ClosedWithin(fd, std::chrono::seconds(5)));
  stop_feeding = true;
  feeder.join();
  close(fd);
  EXPECT_FALSE(handled);
}

TEST(LoopbackServerTest, ConnectionsBeyondTheCapAreClosedAndEndedOnesFreeTheirSlot) {
  LoopbackServer server;
  HandleOk(server);
  server.SetLimits({.max_connections = 4});
  ASSERT_TRUE(server.Start());
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(Dial(server.port()));
    ASSERT_GE(idle.back(), 0);
  }
  // The queue is served in order, so this one comes after the four idle ones.
  int extra = Dial(server.port());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(ClosedWithin(extra, std::chrono::seconds(5)));
  close(extra);
  for (int fd : idle) close(fd);
  EXPECT_TRUE(ServedAgain(server.port()));
}

TEST(LoopbackServerTest, ServesAgainOnceDescriptorsFree) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitized build checks the type of each virtual call's object by reading it through a
  // pipe; a server with no descriptor left has none to open, and a sound object is reported as
  // one of the wrong type.
  GTEST_SKIP() << "needs a free descriptor in the server under the sanitizers";
#endif
  // The server runs in a child with few descriptors; the clients are here, so closing them frees
  // nothing in the server but what it releases itself.
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    LoopbackServer server;
    HandleOk(server);
    int probe = dup(0);
    rlimit lim{static_cast<rlim_t>(probe + 16), static_cast<rlim_t>(probe + 16)};
    close(probe);
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0 || !server.Start()) _exit(2);
    int port = server.port();
    if (write(to_parent[1], &port, sizeof port) != sizeof port) _exit(3);
    char done;
    (void)read(to_child[0], &done, 1);  // serves until the parent is through
    _exit(0);
  }
  int port = 0;
  ASSERT_EQ(read(to_parent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(Dial(port));
    ASSERT_GE(idle.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server meets its limit
  for (int fd : idle) close(fd);
  EXPECT_TRUE(ServedAgain(port));
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// The port is set before the first connection can be accepted: a client already knocking when
// the server starts is screened and served with it.
TEST(LoopbackServerTest, AConnectionAcceptedAtOnceReadsThePort) {
  int port = 0;
  {
    // A port that was free a moment ago; the server takes it again.
    LoopbackServer probe;
    ASSERT_TRUE(probe.Start());
    port = probe.port();
  }
  LoopbackServer server;
  EXPECT_EQ(server.port(), -1);
  std::atomic<int> screened{0};
  server.Screen([&](const ServerRequest&, ServerReply&) {
    screened = server.port();
    return true;
  });
  server.Handle("GET", "/port", [&](const ServerRequest&, ServerReply& reply) {
    reply.body = std::to_string(server.port());
  });
  std::future<std::string> knocked = std::async(std::launch::async, [port] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (got.empty() && std::chrono::steady_clock::now() < deadline) got = RawGet(port, "/port");
    return got;
  });
  ASSERT_TRUE(server.Start(port));
  const std::string got = knocked.get();
  EXPECT_NE(got.find("\r\n\r\n" + std::to_string(port)), std::string::npos) << got;
  EXPECT_EQ(screened, port);
  EXPECT_EQ(server.port(), port);
}

TEST(LoopbackServerTest, StopWithoutStart) {
  LoopbackServer server;
  server.Stop();  // nothing to stop; must not hang
}

// Each thread the server needs that cannot start leaves it unstarted, holding no descriptor, and
// ends as an error; the server is let go as one never started (an acceptor that never ran was
// joined at its end, which ended the program).
TEST(LoopbackServerTest, AServerWhoseThreadsCannotStartIsNotStarted) {
  for (int let_through : {0, 1}) {  // the hang-up watch's thread, then the acceptor
    SCOPED_TRACE(let_through);
    const int descriptors = testing::OpenDescriptors();
    {
      LoopbackServer server;
      base::Status started;
      {
        testing::FailThreadStarts refuse(let_through);
        started = server.Start();
        EXPECT_EQ(refuse.refused(), 1);
      }
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message(), "http: could not start a thread");
      EXPECT_EQ(server.port(), -1);
      EXPECT_EQ(testing::OpenDescriptors(), descriptors);
    }
  }
}

}  // namespace
}  // namespace kiv::http
