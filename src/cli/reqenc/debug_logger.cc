#include "cli/reqenc/debug_logger.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/pipe_signal.h>
#include <kiv/base/read_up_to.h>
#include <kiv/base/time.h>
#include <kiv/http/dump.h>
#include <kiv/http/headers.h>
#include <kiv/http/string_body.h>
#include <kiv/http/url.h>

#include "cli/reqenc/logged_stream.h"
#include "cli/reqenc/secret_redact.h"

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

// A reply body whose first bytes the logger has read ahead: the caller gets those, then the rest
// as it comes. Once the rest has ended, failed or been let go of, `on_end` learns how many bytes
// came past the part that was logged.
class ReadAheadBody : public http::Body {
 public:
  ReadAheadBody(std::string ahead, uint64_t past_logged, std::unique_ptr<http::Body> inner,
                std::function<void(uint64_t)> on_end)
      : ahead_(std::move(ahead)),
        inner_(std::move(inner)),
        past_logged_(past_logged),
        on_end_(std::move(on_end)) {}
  ~ReadAheadBody() override { End(); }

  base::Result<size_t> Read(char* buf, size_t len) override {
    if (!closed_ && offset_ < ahead_.size()) {
      size_t n = std::min(len, ahead_.size() - offset_);
      ahead_.copy(buf, n, offset_);
      offset_ += n;
      if (offset_ == ahead_.size()) std::string().swap(ahead_);
      return n;
    }
    auto n = inner_->Read(buf, len);
    if (n && *n > 0) {
      past_logged_ += *n;
      return n;
    }
    End();
    return n;
  }

  // May come from another thread while a read runs, as on any body.
  void Close() override {
    closed_ = true;
    inner_->Close();
    End();
  }

 private:
  void End() {
    std::call_once(ended_, [this] { on_end_(past_logged_); });
  }

  std::string ahead_;
  size_t offset_ = 0;
  std::unique_ptr<http::Body> inner_;
  std::atomic<bool> closed_ = false;
  std::atomic<uint64_t> past_logged_;
  std::once_flag ended_;
  std::function<void(uint64_t)> on_end_;
};

std::string NotLoggedLine(uint64_t bytes) {
  return "[… " + std::to_string(bytes) + " more bytes not logged]";
}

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

}  // namespace

LogSink StandardLogger() {
  return [](std::string_view record) {
    // Streams are logged from their readers' threads; a record is never split by another.
    static std::mutex mu;
    std::string line = base::FormatTime("2006/01/02 15:04:05 ", base::Time::Now());
    line += record;
    if (!line.ends_with('\n')) line += '\n';
    std::lock_guard lock(mu);
    base::WriteToStderr(line);  // a log that cannot be written is lost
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
  return copy;
}

http::Headers RequestLogger::RedactReplyHeaders(const http::Headers& headers) const {
  http::Headers out;
  for (const auto& [name, value] : headers.fields()) {
    out.Add(name, IsSensitive(name) ? std::string_view(kRedactedMarker) : std::string_view(value));
  }
  return out;
}

std::string RequestLogger::LoggedRequest(const http::Request& request) const {
  http::Request copy = RedactRequest(request);
  // The head alone: its Content-Length is the whole body's, however little of it is shown.
  auto head = http::DumpRequest(copy, false);
  if (!head) return {};
  std::string shown;
  const bool sends_body = http::SendsBody(request);
  uint64_t size = sends_body ? static_cast<uint64_t>(http::BodySize(request)) : 0;
  if (request.body_source != nullptr && sends_body) {
    auto reader = request.body_source->Open();
    if (!reader) return {};
    auto head_of_body = base::ReadUpTo(**reader, kMaxLoggedBodyBytes);
    (*reader)->Close();
    if (!head_of_body) return {};
    shown = std::move(*head_of_body);
  } else if (sends_body) {
    shown = request.body.substr(0, kMaxLoggedBodyBytes);
  }
  std::string record = "Request Content:\n" + *head + RedactBodySecrets(shown, kRedactedMarker);
  if (size > shown.size()) record += "\n" + NotLoggedLine(size - shown.size());
  return record + "\n";
}

sdk::Middleware RequestLogger::Middleware() const {
  RequestLogger self = *this;
  return [self](sdk::OutgoingRequest& request,
                const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    // A request that cannot be rendered is still sent; it is only not logged.
    if (std::string record = self.LoggedRequest(request.http); !record.empty()) {
      self.logger_(record);
    }
    std::string label = RequestLabel(request.http);
    auto reply = next(request);
    if (!reply) return reply;

    http::Response head;
    head.status = reply->status;
    head.status_text = reply->status_text;
    head.proto = reply->proto;
    head.headers = self.RedactReplyHeaders(reply->headers);

    if (reply->body && IsStreamMediaType(reply->headers.Get("Content-Type"))) {
      // A stream may never end: its head is written now and its body as it passes.
      if (auto dump = http::DumpResponse(head, false)) {
        self.logger_("Response Content:\n" + *dump + "\n");
      }
      std::string_view type = reply->headers.Get("Content-Type");
      auto redact = [redactor = SecretRedactor(StreamFraming(type), kRedactedMarker)](
                        std::string_view piece) mutable { return redactor.Redact(piece); };
      reply->body = NewLoggedStreamBody(std::move(reply->body), type, std::move(label),
                                        self.logger_, std::move(redact));
      return reply;
    }

    // The body is read ahead as far as the log shows it. What lies past that is handed on as
    // it comes and only counted, so the caller reads it (or refuses it) as without the log.
    std::string ahead;
    bool ended = reply->body == nullptr;
    while (!ended && ahead.size() <= kMaxLoggedBodyBytes) {
      char buf[65536];
      auto n = reply->body->Read(buf, sizeof buf);
      if (!n) {
        // The caller gets what came and then the failure; nothing is logged.
        reply->body = std::make_unique<FailedBody>(std::move(ahead), n.error());
        return reply;
      }
      ended = *n == 0;
      ahead.append(buf, *n);
    }
    if (ended) {
      if (reply->body) reply->body->Close();
      // Shown from the log's own copy: the redaction must not reach the caller's bytes.
      head.body = std::make_unique<http::StringBody>(RedactBodySecrets(ahead, kRedactedMarker));
      reply->body = std::make_unique<http::StringBody>(std::move(ahead));
      if (auto dump = http::DumpResponse(head, true)) {
        self.logger_("Response Content:\n" + *dump + "\n");
      }
      return reply;
    }
    if (auto dump = http::DumpResponse(head, false)) {
      std::string_view shown = std::string_view(ahead).substr(0, kMaxLoggedBodyBytes);
      self.logger_("Response Content:\n" + *dump + RedactBodySecrets(shown, kRedactedMarker) +
                   "\n");
    }
    uint64_t past = ahead.size() - kMaxLoggedBodyBytes;
    auto on_end = [logger = self.logger_, label = std::move(label)](uint64_t more) {
      logger("Response Body (" + label + "):\n" + NotLoggedLine(more) + "\n");
    };
    reply->body = std::make_unique<ReadAheadBody>(std::move(ahead), past, std::move(reply->body),
                                                  std::move(on_end));
    return reply;
  };
}

RequestLogger NewDebugRequestLogger() {
  std::vector<std::string> sensitive(std::begin(kSensitiveHeaders), std::end(kSensitiveHeaders));
  return RequestLogger(StandardLogger(), std::move(sensitive));
}

}  // namespace kiv::reqenc
