#include "kiv/http/loopback_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/thread_start.h>
#include <kiv/http/hangup_watch.h>
#include <kiv/http/status_text.h>
#include <kiv/http/url.h>

namespace kiv::http {

namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
using Clock = std::chrono::steady_clock;

// After the reply, what the client still sends is read and dropped for up to this long, so the
// close does not reset the connection before the client has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(1);

// Reads what is there by `deadline`; -1 when the deadline passed first or the read failed.
ssize_t RecvBy(int fd, char* buf, size_t size, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) continue;
    ssize_t n = recv(fd, buf, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A header field or part of one without the blanks before it and the blanks and CR after.
std::string_view TrimLine(std::string_view s) {
  return base::TrimRight(base::TrimLeft(s, " \t"), " \t\r");
}

void SendSimple(int fd, int status, std::string_view body) {
  SendAll(fd, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          status, StatusText(status), body.size(), body));
}

// Reads one request head by `deadline` into `request`, and what came after it into `rest`; on
// failure sends the matching error reply and returns false.
bool ReadHead(int fd, Clock::time_point deadline, ServerRequest& request, std::string& rest) {
  std::string data;
  size_t head_end;
  char buf[8192];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) {
      SendSimple(fd, 431, "request header too large\n");
      return false;
    }
    ssize_t n = RecvBy(fd, buf, sizeof buf, deadline);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || !line.substr(sp2 + 1).starts_with("HTTP/1.")) {
    SendSimple(fd, 400, "malformed request line\n");
    return false;
  }
  request.method = line.substr(0, sp1);
  auto target = Url::Parse(line.substr(sp1 + 1, sp2 - sp1 - 1));
  if (!target) {
    SendSimple(fd, 400, "malformed request target\n");
    return false;
  }
  request.path = target->path;
  request.raw_query = target->raw_query;

  std::string_view fields = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!fields.empty()) {
    size_t end = fields.find("\r\n");
    std::string_view field = fields.substr(0, end);
    fields = end == std::string_view::npos ? "" : fields.substr(end + 2);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.Add(CanonicalHeaderKey(TrimLine(field.substr(0, colon))),
                        TrimLine(field.substr(colon + 1)));
  }
  rest = data.substr(head_end + 4);
  return true;
}

// The length of the body the request declares; on a framing this server does not take, sends
// the matching error reply and returns nothing.
std::optional<size_t> DeclaredLength(int fd, const Headers& headers) {
  if (headers.Has("Transfer-Encoding")) {
    SendSimple(fd, 411, "length required\n");  // browsers and curl send a length
    return std::nullopt;
  }
  if (!headers.Has("Content-Length")) return 0;
  const std::vector<std::string_view> lengths = headers.Values("Content-Length");
  std::string text(lengths.front());
  // Two different lengths leave the body's end in doubt, and a peer that read the other one
  // would see a different request.
  const bool agree = std::all_of(lengths.begin(), lengths.end(),
                                 [&](std::string_view length) { return length == text; });
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (!agree || text.empty() || !base::IsAsciiDigit(text[0]) || *end != '\0' || errno == ERANGE) {
    SendSimple(fd, 400, "bad content length\n");
    return std::nullopt;
  }
  return static_cast<size_t>(v);
}

// Reads a declared body on demand: first what came with the head, then from the socket, never
// past `limit` or the declared length, by `deadline`.
class BodyReader {
 public:
  BodyReader(int fd, size_t length, Clock::time_point deadline, std::string already)
      : fd_(fd), length_(length), deadline_(deadline), data_(std::move(already)) {}

  base::Result<std::string> Read(size_t limit) {
    const size_t want = std::min(length_, limit);
    char buf[8192];
    while (data_.size() < want) {
      ssize_t n = RecvBy(fd_, buf, std::min(sizeof buf, want - data_.size()), deadline_);
      if (n == 0 || (n < 0 && Clock::now() < deadline_)) {
        return base::Fail("http: request body cut short");
      }
      if (n < 0) return base::Fail("http: request body not received in time");
      data_.append(buf, static_cast<size_t>(n));
    }
    return data_.substr(0, want);
  }

 private:
  int fd_;
  size_t length_;
  Clock::time_point deadline_;
  std::string data_;
};

void WriteReply(int fd, const ServerRequest& request, ServerReply& reply) {
  std::string_view text = StatusText(reply.status);
  std::string head =
      fmt::format("HTTP/1.1 {:03d} {}\r\n", reply.status, text.empty() ? "status code" : text);
  if (!reply.headers.Has("Content-Type")) head += "Content-Type: text/plain; charset=utf-8\r\n";
  for (const auto& [name, value] : reply.headers.fields()) {
    if (base::EqualFold(name, "Content-Length") || base::EqualFold(name, "Transfer-Encoding") ||
        base::EqualFold(name, "Connection")) {
      continue;  // the framing is ours
    }
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    head += fmt::format("{}: {}\r\n", name, value);
  }
  head += "Connection: close\r\n";
  bool head_only = request.method == "HEAD";
  if (!reply.stream) {
    head += fmt::format("Content-Length: {}\r\n\r\n", reply.body.size());
    if (!head_only) head += reply.body;
    SendAll(fd, head);
    return;
  }
  head += "Transfer-Encoding: chunked\r\n\r\n";
  if (!SendAll(fd, head) || head_only) return;
  bool alive = true;
  reply.stream([&](std::string_view chunk) {
    if (!alive) return false;
    if (chunk.empty()) return true;  // an empty chunk would end the reply
    alive = SendAll(fd, fmt::format("{:x}\r\n", chunk.size())) && SendAll(fd, chunk) &&
            SendAll(fd, "\r\n");
    return alive;
  });
  if (alive) SendAll(fd, "0\r\n\r\n");
}

// Ends the reply and waits briefly for the client's close.
void Linger(int fd) {
  shutdown(fd, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kLingerTime;
  char buf[8192];
  while (RecvBy(fd, buf, sizeof buf, deadline) > 0) {
  }
}

// Accept errors after which the next accept may succeed: a connection that failed while queued,
// an interrupted call, and a lack of descriptors or memory that ends as connections close.
bool AcceptMayRecover(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct LoopbackServer::Impl {
  struct Connection {
    int fd = -1;  // guarded by mu; -1 once the connection has ended
    Clock::time_point accepted_at;
    std::thread thread;
  };

  std::map<std::pair<std::string, std::string>, ServerHandler> routes;
  RequestScreen screen;
  LoopbackLimits limits;
  base::Context::WithCancelResult stop = base::Context::Background().WithCancel();
  HangupWatch hangups;
  int listen_fd = -1;
  int port = -1;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mu;
  std::list<std::unique_ptr<Connection>> connections;  // guarded by mu
  size_t active = 0;                                   // connections not yet ended; guarded by mu

  void Serve(Connection* conn) {
    const int fd = conn->fd;  // only this thread closes it
    ServeRequest(fd, conn->accepted_at + limits.request_deadline);
    Linger(fd);
    std::lock_guard lock(mu);
    close(fd);
    conn->fd = -1;
    --active;
  }

  // Nothing of the body is read before the screen and the route have seen the head, and then
  // only what the handler asks for.
  void ServeRequest(int fd, Clock::time_point deadline) {
    ServerRequest request;
    std::string rest;
    if (!ReadHead(fd, deadline, request, rest)) return;
    auto [context, cancel] = stop.context.WithCancel();
    base::CancelOnExit end_request(cancel);
    request.context = context;
    ServerReply screened;
    if (screen && !screen(request, screened)) return WriteReply(fd, request, screened);
    std::optional<size_t> length = DeclaredLength(fd, request.headers);
    if (!length) return;
    BodyReader body(fd, *length, deadline, std::move(rest));
    request.read_body = [&body](size_t limit) { return body.Read(limit); };
    auto it = routes.find({request.method, request.path});
    if (it == routes.end()) it = routes.find({"", request.path});
    if (it == routes.end()) return SendSimple(fd, 404, "404 page not found\n");
    ServerReply reply;
    it->second(request, reply);
    // A stream may wait long for news; a client that leaves meanwhile ends its context.
    std::shared_ptr<void> watching;
    if (reply.stream) watching = hangups.Watch(fd, cancel);
    WriteReply(fd, request, reply);
  }

  void Accept() {
    for (;;) {
      int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping) return;
        const int err = errno;
        if (!AcceptMayRecover(err)) return;
        if (err != EINTR && err != ECONNABORTED) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      std::lock_guard lock(mu);
      Reap();
      if (stopping) {
        close(fd);
        return;
      }
      if (active >= limits.max_connections) {
        close(fd);  // over the cap: refused at once rather than queued behind idle clients
        continue;
      }
      auto conn = std::make_unique<Connection>();
      conn->fd = fd;
      conn->accepted_at = Clock::now();
      Connection* raw = conn.get();
      base::Result<std::thread> thread = base::StartThread([this, raw] { Serve(raw); });
      if (!thread) {
        close(fd);  // out of threads for now; the client may try again
        continue;
      }
      conn->thread = std::move(*thread);
      ++active;
      connections.push_back(std::move(conn));
    }
  }

  // Joins the threads of ended connections. Called with `mu` held; an ended connection's thread
  // only has its return left once it released `mu`.
  void Reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if ((*it)->fd < 0) {
        (*it)->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Handle(std::string method, std::string path, ServerHandler handler) {
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void LoopbackServer::Screen(RequestScreen screen) { impl_->screen = std::move(screen); }

void LoopbackServer::SetLimits(LoopbackLimits limits) { impl_->limits = limits; }

base::Status LoopbackServer::Start(int port) {
  if (impl_->listen_fd >= 0 || impl_->stopping) {
    return base::Fail("http: loopback server already started");
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(fmt::format("http: socket: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    return base::Fail(fmt::format("http: cannot listen on 127.0.0.1: {}", std::strerror(err)));
  }
  if (base::Status started = impl_->hangups.Start(); !started) {
    close(fd);
    return started;
  }
  impl_->listen_fd = fd;
  // Set before the acceptor starts, so a connection's thread may read it.
  impl_->port = ntohs(addr.sin_port);
  base::Result<std::thread> acceptor = base::StartThread([impl = impl_.get()] { impl->Accept(); });
  if (!acceptor) {
    // A server that would accept nothing holds nothing either.
    impl_->listen_fd = -1;
    impl_->port = -1;
    close(fd);
    impl_->hangups.Stop();
    return base::Fail(base::Error::Wrap("http", acceptor.error()));
  }
  impl_->acceptor = std::move(*acceptor);
  return {};
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void LoopbackServer::Stop() { Shutdown(std::chrono::milliseconds(0)); }

void LoopbackServer::Shutdown(std::chrono::milliseconds grace) {
  if (impl_->listen_fd < 0) return;
  impl_->stopping = true;
  shutdown(impl_->listen_fd, SHUT_RDWR);  // wakes the blocked accept
  impl_->acceptor.join();
  close(impl_->listen_fd);
  impl_->listen_fd = -1;
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    bool busy = false;
    {
      std::lock_guard lock(impl_->mu);
      busy = impl_->active > 0;
    }
    if (!busy) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->stop.cancel();  // wakes the streams that wait for news
  std::list<std::unique_ptr<Impl::Connection>> live;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& conn : impl_->connections) {
      // Ends reads and makes a streaming reply's writes fail.
      if (conn->fd >= 0) shutdown(conn->fd, SHUT_RDWR);
    }
    live.swap(impl_->connections);
  }
  for (auto& conn : live) conn->thread.join();
  impl_->hangups.Stop();
}

}  // namespace kiv::http
