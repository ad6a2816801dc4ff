// A small HTTP/1.1 server on 127.0.0.1 for the login callback and the web viewer: it listens on
// a port the system picks, routes by exact method and path, serves each connection on a thread
// of its own (one request per connection, a bounded number at once), and stops on request. It is
// never reachable from other machines. It is written on plain sockets because the packaged server
// library would load the TLS library into every run of the program, also those that never serve
// anything.
#ifndef KIV_HTTP_LOOPBACK_SERVER_H_
#define KIV_HTTP_LOOPBACK_SERVER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/headers.h>

namespace kiv::http {

struct ServerRequest {
  std::string method;
  std::string path;       // decoded
  std::string raw_query;  // as sent, without the "?"
  Headers headers;
  // Ends when the server stops cutting connections and, for a streamed reply, when the client
  // closes its end, so a reply that waits for news (a live stream) can wake and return.
  base::Context context;
  // Reads the body, at most `limit` bytes of it: a longer one comes back cut there, the rest
  // unread. Nothing of a body is read unless a handler asks, so a request refused on its head
  // costs only its head; what is read must arrive by the request's deadline (LoopbackLimits),
  // else an error. Set by the server and usable only while the handler runs.
  std::function<base::Result<std::string>(size_t limit)> read_body;
};

struct ServerReply {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the reply is sent chunked, as `stream` produces it: it is called once on the
  // connection's thread and writes through `write`, which returns false once the peer is gone.
  // The reply ends when `stream` returns. For server-sent events and other live replies.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
};

// How long a client may take and how many it may be at once.
struct LoopbackLimits {
  // From the accept to the end of the request head, and of the body when a handler reads one.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(10);
  // Connections served at once, live streams among them; those beyond are closed at once.
  size_t max_connections = 64;
};

using ServerHandler = std::function<void(const ServerRequest&, ServerReply&)>;
// Looks at a request before it is routed; returning false sends the reply it filled instead.
using RequestScreen = std::function<bool(const ServerRequest&, ServerReply&)>;

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();  // stops the server
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Routes `method` ("GET", "POST", ...) on exactly `path` (decoded); an empty `method` takes
  // every method that has no route of its own on that path. Register before Start.
  // Requests that match no route get 404 "404 page not found\n". Handlers run on connection
  // threads, possibly several at once.
  void Handle(std::string method, std::string path, ServerHandler handler);
  // Runs on every request, whatever its method and path, before routing (so also before a 404).
  // Set before Start.
  void Screen(RequestScreen screen);
  // Set before Start; the defaults suit both the login callback and the viewer.
  void SetLimits(LoopbackLimits limits);

  // Binds 127.0.0.1 on `port` (0: a free port the system picks) and serves on threads of its
  // own.
  base::Status Start(int port = 0);
  // The port listened on, -1 before a successful Start. It is set before the first connection
  // can be accepted and does not change after, so a screen or handler may read it.
  int port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // Stops accepting, ends every request's context, cuts open connections and waits for every
  // thread; idempotent. A live streamed reply ends when its next write fails or when it sees
  // its request's context end, so a stream must watch one of them for Stop to finish (and to
  // give up its connection soon after the client has gone).
  void Stop();
  // Stops accepting at once, lets requests in progress finish for up to `grace` (their contexts
  // still live), then stops as Stop does. For a one-shot server whose last reply must still reach
  // the peer.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::http

#endif  // KIV_HTTP_LOOPBACK_SERVER_H_
