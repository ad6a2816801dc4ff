// A scripted stand-in for the HTTP transport: plays replies in order, records what was sent.
#ifndef KIV_TESTS_SDK_FAKE_TRANSPORT_H_
#define KIV_TESTS_SDK_FAKE_TRANSPORT_H_

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kiv/http/string_body.h>
#include <kiv/http/transport.h>

namespace kiv::sdk::testing {

// A body that hands out its pieces one per Read, then fails or ends.
class PieceBody : public http::Body {
 public:
  // Without `fail` the body ends normally after its last piece; with it, every Read past that
  // point returns the error.
  explicit PieceBody(std::vector<std::string> pieces, std::optional<base::Error> fail = {})
      : pieces_(pieces.begin(), pieces.end()), fail_(std::move(fail)) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    if (closed_) return base::Fail("http: read on closed response body");
    if (pieces_.empty()) {
      if (fail_) return std::unexpected(*fail_);
      return 0;
    }
    std::string& p = pieces_.front();
    // Takes from one piece only and never joins two. With a 3-byte buffer "hello" comes out as
    // "hel" and then "lo". An empty piece gives 0, the same value as the end of the body.
    size_t n = std::min(len, p.size());
    p.copy(buf, n);
    p.erase(0, n);
    if (p.empty()) pieces_.pop_front();
    return n;
  }
  // Only sets the flag; pieces not yet read stay, but Read refuses to hand them out.
  void Close() override { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  std::deque<std::string> pieces_;
  std::optional<base::Error> fail_;
  bool closed_ = false;
};

struct FakeReply {
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  FakeReply() = default;
  FakeReply(int status, HeaderList headers = {}, std::string body = "")
      : status(status), headers(std::move(headers)), body(std::move(body)) {}
  // A transport failure instead of a reply; `got_conn` tells whether a connection was obtained.
  static FakeReply Failure(base::Error error, bool got_conn = true) {
    FakeReply r;
    r.error = std::move(error);
    r.got_conn = got_conn;
    return r;
  }

  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, it is returned in place of a response, and status, headers and body are ignored.
  std::optional<base::Error> error;
  bool got_conn = true;
};

// The default host matches the base URL the tests use, so error texts built from the payload name
// api.test.
inline base::Error TransportError(std::string text, std::string host = "api.test") {
  auto p = std::make_shared<http::TransportErrorPayload>();
  p->host = std::move(host);
  return base::Error(std::move(text), p);
}

class FakeTransport : public http::Transport {
 public:
  std::vector<http::Request> sent;
  std::deque<FakeReply> replies;
  FakeReply fallback;  // played when the script is used up

  void Add(FakeReply r) { replies.push_back(std::move(r)); }

  base::Result<http::Response> Send(const base::Context& ctx, const http::Request& request,
                                    http::ConnectionTrace* trace) override {
    (void)ctx;
    // Recorded before the reply is chosen, so attempts that end in a failure are counted too.
    sent.push_back(request);
    // Copies the reply, because the next line removes it from the queue. The fallback is never
    // used up.
    FakeReply r = replies.empty() ? fallback : replies.front();
    if (!replies.empty()) replies.pop_front();
    if (trace) {
      trace->getting_conn = true;
      // A reply implies a connection; a failure reports whatever its script says.
      trace->got_conn = !r.error || r.got_conn;
    }
    if (r.error) return std::unexpected(*r.error);
    http::Response resp;
    resp.status = r.status;
    for (auto& [k, v] : r.headers) resp.headers.Add(k, v);
    resp.body = std::make_unique<http::StringBody>(r.body);
    return resp;
  }
};

}  // namespace kiv::sdk::testing

#endif  // KIV_TESTS_SDK_FAKE_TRANSPORT_H_
