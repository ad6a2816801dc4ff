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

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/headers.h>

namespace kiv::http {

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

// A request body that can be produced again for every attempt, so that a large one need not be
// held in memory: its exact length, and a fresh reader from its first byte on each Open.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual int64_t Size() const = 0;
  virtual base::Result<std::unique_ptr<Body>> Open() const = 0;
};

// A plain value: a copy is a full clone, so each attempt of a call can send its own.
struct Request {
  std::string method = "GET";
  std::string url;  // absolute
  Headers headers;
  // The body bytes. Kept whole so that each attempt can resend it.
  std::string body;
  // When set, the body is read from here for each attempt and `body` is not used. Shared by
  // copies: a source is never changed by reading it.
  std::shared_ptr<const BodySource> body_source;
  bool has_body = false;  // false: send no body at all (not even an empty one)
  // Redirects are returned as they are unless this is set; then up to kMaxRedirects are followed
  // (http and https only, redirect.h), credentials kept to the first host.
  bool follow_redirects = false;
};

// True when the request goes out with a body and a Content-Length: when it has one, and for
// POST, PUT and PATCH always (an empty body then), as servers expect a length on those.
bool SendsBody(const Request& request);
// The length of the body: the source's, else the bytes'.
int64_t BodySize(const Request& request);
// Reads a body source into `body`, for the few steps that must see or rewrite the bytes (request
// signing); the request then no longer has a source. Nothing to do without one.
base::Status HoldBodyInMemory(Request& request);

struct Response {
  int status = 0;
  std::string status_text;  // "OK", "Not Found": the reason phrase or the standard one
  std::string proto = "HTTP/1.1";
  Headers headers;
  std::unique_ptr<Body> body;  // never null in a response from a transport
};

// What the transport reports about one attempt's connection, for retry decisions: a request that
// never got a connection was never written and is safe to resend. Both are written only while
// Send runs, on the caller's thread.
struct ConnectionTrace {
  bool getting_conn = false;  // the attempt started asking for a connection
  bool got_conn = false;  // a connection was set up or reused: the request may have been written
};

// Connection failures carry this payload (refused, reset, name not found, TLS, time-out...).
struct TransportErrorPayload : base::ErrorPayload {
  std::string host;      // host[:port] of the URL
  bool timeout = false;  // the failure was a time-out of the transport's own (connect, headers)
};

// The transport itself cannot be set up in this process (its library could not be loaded):
// every later request meets the same, so none is worth sending again.
struct TransportUnavailablePayload : base::ErrorPayload {};

// A reply this client will not take, whatever the network does: a redirect it cannot follow,
// a body in an encoding it cannot decode, a header too large. Sending again meets the same.
struct ProtocolErrorPayload : base::ErrorPayload {};

// On the wire a request carries exactly its own headers plus Host, when SendsBody a
// Content-Length of the body (a Content-Length among the headers is ignored), and
// "Accept-Encoding: gzip, deflate" unless the caller set an Accept-Encoding. Nothing else is
// added: no Expect, Accept, Content-Type or User-Agent. A gzip or deflate body is decoded and the
// reply's Content-Encoding and Content-Length are removed; any other encoding fails the request
// with a ProtocolErrorPayload. A caller that sets Accept-Encoding itself gets the body as the
// server encoded it, Content-Encoding left in the reply's headers. Reply header names come in
// canonical form (CanonicalHeaderKey); an HTTP/2 reply has proto "HTTP/2.0" and the standard
// reason phrase. Requests with a line break in a header value, an invalid header name, or a
// scheme other than http and https fail before anything is sent.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends `request` and returns once the status line and headers have arrived. The context's
  // cancellation and deadline bound the whole exchange, the body's reads included.
  virtual base::Result<Response> Send(const base::Context& ctx, const Request& request,
                                      ConnectionTrace* trace) = 0;
};

// Settings of a libcurl transport.
struct CurlTransportOptions {
  // Limit on setting up a connection (name lookup, TCP and TLS); 0 means curl's own (300 s).
  std::chrono::milliseconds connect_timeout{30000};
  // Limit on the wait for the status line and headers once the request is written; 0: none.
  std::chrono::milliseconds response_header_timeout{0};
  // Called on the sending or reading thread each time the exchange is about to wait for the
  // network, so that a test can act while a call is blocked.
  std::function<void()> before_wait = nullptr;
};

// A libcurl transport. Connections, name lookups and TLS sessions are shared by every
// transport of the process. Nothing is loaded until the first Send.
std::unique_ptr<Transport> NewCurlTransport(const CurlTransportOptions& options);

// The process's default transport (libcurl: TLS, HTTP/2 when offered, default options).
Transport& DefaultTransport();

}  // namespace kiv::http

#endif  // KIV_HTTP_TRANSPORT_H_
