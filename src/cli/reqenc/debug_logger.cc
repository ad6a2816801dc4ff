#include "cli/reqenc/debug_logger.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "base/ascii.h"
#include "base/time.h"
#include "cli/reqenc/logged_stream.h"
#include "cli/reqenc/secret_redact.h"
#include "http/dump.h"
#include "http/headers.h"
#include "http/string_body.h"
#include "http/url.h"

namespace kiv::reqenc {
namespace {

// A reply body whose reading failed part way: the bytes that came, then the same failure, so
// the caller still learns of it.
class FailedBody : public http::Body {
 public:
  FailedBody(std::string bytes, base::Error error)
      : bytes_(std::move(bytes)), error_(std::move(error)) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    if (offset_ < bytes_.size()) {
      size_t n = std::min(len, bytes_.size() - offset_);
      bytes_.copy(buf, n, offset_);
      offset_ += n;
      return n;
    }
    return base::Fail(error_);
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t offset_ = 0;
  base::Error error_;
};

std::string RedactAuthorization(std::string_view value) {
  size_t blank = value.find(' ');
  if (blank == value.npos) return std::string(kRedactedMarker);
  return std::string(value.substr(0, blank)) + " " + std::string(kRedactedMarker);
}

// "GET /v1/sessions/s/events/stream": which request a piece of a streamed reply belongs to, as
// several streams may be followed at once.
std::string RequestLabel(const http::Request& request) {
  auto parsed = http::Url::Parse(request.url);
  return request.method + " " + (parsed ? parsed->EscapedPath() : std::string("?"));
}

// The URL without user information: a password in the base URL must not reach the log.
std::string WithoutUserInfo(const std::string& url) {
  auto parsed = http::Url::Parse(url);
  if (!parsed || !parsed->user) return url;
  parsed->user.reset();
  return parsed->String();
}

void WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

LogSink StandardLogger() {
  return [](std::string_view record) {
    // Streams are logged from their readers' threads; a record is never split by another.
    static std::mutex mu;
    std::string line = base::FormatTime("2006/01/02 15:04:05 ", base::Time::Now());
    line += record;
    if (!line.ends_with('\n')) line += '\n';
    std::lock_guard lock(mu);
    WriteAll(line);
  };
}

bool RequestLogger::IsSensitive(std::string_view name) const {
  for (const std::string& sensitive : sensitive_headers_) {
    if (base::EqualFold(name, sensitive)) return true;
  }
  return false;
}

http::Request RequestLogger::RedactRequest(const http::Request& request) const {
  http::Request copy = request;
  http::Headers headers;
  for (const auto& [name, value] : request.headers.fields()) {
    if (base::EqualFold(name, "Authorization")) {
      headers.Add(name, RedactAuthorization(value));
    } else if (IsSensitive(name)) {
      headers.Add(name, kRedactedMarker);
    } else {
      headers.Add(name, value);
    }
  }
  copy.headers = std::move(headers);
  copy.url = WithoutUserInfo(request.url);
  copy.body = RedactBodySecrets(request.body, kRedactedMarker);
  return copy;
}

http::Headers RequestLogger::RedactReplyHeaders(const http::Headers& headers) const {
  http::Headers out;
  for (const auto& [name, value] : headers.fields()) {
    out.Add(name, IsSensitive(name) ? std::string_view(kRedactedMarker) : std::string_view(value));
  }
  return out;
}

sdk::Middleware RequestLogger::Middleware() const {
  RequestLogger self = *this;
  return [self](sdk::OutgoingRequest& request,
                const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    // A request that cannot be rendered is still sent; it is only not logged.
    if (auto dump = http::DumpRequest(self.RedactRequest(request.http), true)) {
      self.logger_("Request Content:\n" + *dump + "\n");
    }
    std::string label = RequestLabel(request.http);
    auto reply = next(request);
    if (!reply) return reply;

    if (reply->body && IsStreamMediaType(reply->headers.Get("Content-Type"))) {
      // A stream may never end: its head is written now and its body as it passes.
      http::Response head;
      head.status = reply->status;
      head.status_text = reply->status_text;
      head.proto = reply->proto;
      head.headers = self.RedactReplyHeaders(reply->headers);
      if (auto dump = http::DumpResponse(head, false)) {
        self.logger_("Response Content:\n" + *dump + "\n");
      }
      reply->body = NewLoggedStreamBody(std::move(reply->body), reply->headers.Get("Content-Type"),
                                        std::move(label), self.logger_, [](std::string_view piece) {
                                          return RedactBodySecrets(piece, kRedactedMarker);
                                        });
      return reply;
    }

    std::string bytes;
    if (reply->body) {
      char buf[65536];
      for (;;) {
        auto n = reply->body->Read(buf, sizeof buf);
        if (!n) {
          // The caller gets what came and then the failure; nothing is logged.
          reply->body = std::make_unique<FailedBody>(std::move(bytes), n.error());
          return reply;
        }
        if (*n == 0) break;
        bytes.append(buf, *n);
      }
      reply->body->Close();
    }
    http::Response shown;
    shown.status = reply->status;
    shown.status_text = reply->status_text;
    shown.proto = reply->proto;
    shown.headers = self.RedactReplyHeaders(reply->headers);
    shown.body = std::make_unique<http::StringBody>(RedactBodySecrets(bytes, kRedactedMarker));
    reply->body = std::make_unique<http::StringBody>(std::move(bytes));
    if (auto dump = http::DumpResponse(shown, true)) {
      self.logger_("Response Content:\n" + *dump + "\n");
    }
    return reply;
  };
}

RequestLogger NewDebugRequestLogger() {
  std::vector<std::string> sensitive(std::begin(kSensitiveHeaders), std::end(kSensitiveHeaders));
  return RequestLogger(StandardLogger(), std::move(sensitive));
}

}  // namespace kiv::reqenc
