// The HTTP layer: request and response records and a transport that sends one request and hands
// back the reply with its body as a pull-style reader, so a stream's events reach the caller as
// they arrive. The default transport runs over libcurl, loaded on first use so that commands which
// send nothing never load it.
#ifndef KIV_HTTP_TRANSPORT_H_
#define KIV_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "http/headers.h"

namespace http {

// A reply body, read in pieces. Read gives 0 at the end of the body. Close may be called from
// another thread to abort a read in progress; after Close every Read fails.
class Body {
 public:
  virtual ~Body() = default;
  virtual base::Result<size_t> Read(char* buf, size_t len) = 0;
  virtual void Close() = 0;
};

// Reads the rest of a body into a string.
base::Result<std::string> ReadAll(Body& body);

struct Request {
  std::string method = "GET";
  std::string url;  // absolute
  Headers headers;
  // The body bytes. Kept whole so that each attempt can resend it.
  std::string body;
  bool has_body = false;  // false: send no body at all (not even an empty one)
};

struct Response {
  int status = 0;
  std::string status_text;  // "OK", "Not Found": the reason phrase or the standard one
  std::string proto = "HTTP/1.1";
  Headers headers;
  std::unique_ptr<Body> body;  // never null in a response from a transport
};

// What the transport reports about one attempt's connection, for retry decisions: a request that
// never got a connection was never written and is safe to resend.
struct ConnectionTrace {
  bool getting_conn = false;
  bool got_conn = false;
};

// Connection failures carry this payload (refused, reset, name not found, TLS, time-out...).
struct TransportErrorPayload : base::ErrorPayload {
  std::string host;  // host[:port] of the URL
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request` and returns once the status line and headers have arrived. The context's
  // cancellation and deadline bound the whole exchange, the body's reads included.
  virtual base::Result<Response> Send(const base::Context& ctx, const Request& request,
                                      ConnectionTrace* trace) = 0;
};

// The process's default transport (libcurl: TLS, HTTP/2 when offered).
Transport& DefaultTransport();

}  // namespace http

#endif  // KIV_HTTP_TRANSPORT_H_
