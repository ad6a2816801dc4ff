#include "kiv/sdk/execute.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/http/string_body.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/credential.h>
#include <kiv/sdk/tracing.h>

namespace kiv::sdk {
namespace {

using std::chrono::nanoseconds;

// Nanoseconds from a floating-point count, saturating at the ends of the range; NaN is 0.
nanoseconds SaturatingNanos(double ns) {
  if (std::isnan(ns)) return nanoseconds(0);
  constexpr double kMax = static_cast<double>(std::numeric_limits<int64_t>::max());
  if (ns >= kMax) return nanoseconds::max();
  if (ns <= -kMax) return nanoseconds::min();
  return nanoseconds(static_cast<int64_t>(ns));
}

// A decimal floating-point number filling the whole text, as the server writes delays.
std::optional<double> ParseFloat(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.front() == '\t') return std::nullopt;
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;  // an underflow reads as the nearest number, zero or next to it
}

// An HTTP date in the RFC 1123 form ("Mon, 02 Jan 2006 15:04:05 GMT"); zone names read as UTC.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  std::string s(text);
  std::tm tm{};
  const char* rest = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S ", &tm);
  if (rest == nullptr || *rest == '\0') return std::nullopt;
  for (const char* p = rest; *p != '\0'; ++p) {
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return std::nullopt;
  }
  return timegm(&tm);
}

// Closes the attempt's time-out when the caller is done with a reply body it was handed, so the
// time-out bounds the reading of the body too.
class BodyWithTimeout : public http::Body {
 public:
  BodyWithTimeout(std::unique_ptr<http::Body> rc, std::function<void()> stop)
      : rc_(std::move(rc)), stop_(std::move(stop)) {}
  ~BodyWithTimeout() override { stop_(); }

  base::Result<size_t> Read(char* buf, size_t len) override { return rc_->Read(buf, len); }
  void Close() override {
    rc_->Close();
    stop_();
  }

 private:
  std::unique_ptr<http::Body> rc_;
  std::function<void()> stop_;
};

base::Result<std::string> ReadBody(http::Response& response) {
  if (!response.body) return std::string();
  if (auto* buffered = dynamic_cast<http::StringBody*>(response.body.get());
      buffered != nullptr && buffered->untouched()) {
    return buffered->Take();
  }
  int64_t length = -1;  // unknown, unless the reply states a length
  std::string_view stated = response.headers.Get("Content-Length");
  std::from_chars(stated.data(), stated.data() + stated.size(), length);
  auto too_large = [](std::string size) {
    std::string text = "error reading response body: the reply is " + std::move(size) +
                       "more than the limit of " + base::ByteSize(kMaxHeldReplyBytes) +
                       " on a reply read whole";
    // Marked, so that the retry decision knows another attempt would be refused the same way.
    return base::Fail(base::Error(std::move(text), std::make_shared<http::BodyTooLarge>()));
  };
  if (length > 0 && static_cast<uint64_t>(length) > kMaxHeldReplyBytes) {
    response.body->Close();
    return too_large(base::ByteSize(static_cast<uint64_t>(length)) + ", ");
  }
  auto bytes = http::ReadAll(*response.body, length, kMaxHeldReplyBytes);
  response.body->Close();
  if (!bytes) {
    if (bytes.error().Is<http::BodyTooLarge>()) return too_large("");
    return std::unexpected(base::Error::Wrap("error reading response body", bytes.error()));
  }
  return bytes;
}

base::Status BufferBody(http::Response& response) {
  KIV_ASSIGN_OR_RETURN(auto bytes, ReadBody(response));
  response.body = std::make_unique<http::StringBody>(std::move(bytes));
  return {};
}

void CloseBody(http::Response& response) {
  if (response.body) response.body->Close();
}

std::string HostOf(const std::string& url) {
  auto parsed = http::Url::Parse(url);
  return parsed ? parsed->host : std::string();
}

base::Error ToConnectionError(const RequestConfig& config, base::Error err) {
  const auto* transport = err.As<http::TransportErrorPayload>();
  if (transport == nullptr) return err;
  std::string host = transport->host.empty() ? HostOf(config.request.url) : transport->host;
  return MakeConnectionError(std::move(host), std::move(err));
}

base::Error ToApiError(Reply& reply) {
  auto bytes = ReadBody(reply.response);
  if (!bytes) return bytes.error();
  auto error = std::make_shared<ApiError>();
  error->status_code = reply.response.status;
  error->request = reply.request;
  error->request_id = std::string(reply.response.headers.Get("request-id"));
  error->workspace_id = std::string(reply.response.headers.Get("quorvelid-workspace-id"));
  ReplySnapshot snapshot;
  snapshot.status = reply.response.status;
  snapshot.status_text = reply.response.status_text;
  snapshot.proto = reply.response.proto;
  snapshot.headers = reply.response.headers;
  snapshot.body = *bytes;
  error->response = std::move(snapshot);
  // The reply keeps its body, so whoever holds it can still read it.
  reply.response.body = std::make_unique<http::StringBody>(*bytes);
  if (auto s = error->UnmarshalJSON(std::move(*bytes)); !s) return s.error();
  return MakeApiError(std::move(error));
}

// A 3xx reply that reached the caller: its body is no answer to the request, so passing it on
// would report success with the wrong content.
base::Error RedirectNotFollowed(Reply& reply) {
  CloseBody(reply.response);
  const http::Request& sent = *reply.request;
  std::string text =
      fmt::format("{} {}: {} {}: the redirect was not followed", sent.method, base::Quote(sent.url),
                  reply.response.status, reply.response.status_text);
  std::string_view location = reply.response.headers.Get("Location");
  if (location.empty()) {
    text += " (the reply names no Location)";
  } else {
    text += fmt::format(" (Location: {})", base::Quote(location));
  }
  return base::Error(std::move(text));
}

bool IsJsonMediaType(std::string_view content_type) {
  std::string media(content_type.substr(0, content_type.find(';')));
  for (char& c : media) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
  size_t first = media.find_first_not_of(" \t");
  media.erase(0, first == std::string::npos ? media.size() : first);
  return media.find("application/json") != std::string::npos ||
         (media.size() >= 5 && media.compare(media.size() - 5, 5, "+json") == 0);
}

base::Status Decode(const RequestConfig& config, http::Response& response) {
  KIV_ASSIGN_OR_RETURN(auto bytes, ReadBody(response));
  const DecodeTarget& target = config.response_body_into;
  std::string_view content_type = response.headers.Get("Content-Type");
  if (target.kind() == DecodeTarget::Kind::kBytes) {
    if (target.bytes() != nullptr) *target.bytes() = std::move(bytes);
    return {};
  }
  if (!IsJsonMediaType(content_type)) {
    return base::Fail(fmt::format(
        "expected destination type of 'string' or '[]byte' for responses with content-type '{}' "
        "that is not 'application/json'",
        content_type));
  }
  if (!target.json()) return {};
  if (auto s = target.json()(std::move(bytes)); !s) {
    return std::unexpected(base::Error::Wrap("error parsing response json", s.error()));
  }
  return {};
}

bool WantsDecode(const RequestConfig& config) {
  auto kind = config.response_body_into.kind();
  return kind == DecodeTarget::Kind::kBytes || kind == DecodeTarget::Kind::kJson;
}

// Runs `stop` when the scope ends unless it was handed on.
struct CancelGuard {
  std::function<void()> stop;
  ~CancelGuard() {
    if (stop) stop();
  }
  void Reset(std::function<void()> next) {
    if (stop) stop();
    stop = std::move(next);
  }
};

base::Status Send(RequestConfig& config, const base::Context& call, SpanRecord* span) {
  http::Request last_sent_target;  // method and URL as the last attempt sent them
  MiddlewareNext chain = [&config, &last_sent_target, span](OutgoingRequest& r) {
    last_sent_target.method = r.http.method;
    last_sent_target.url = r.http.url;
    // Innermost: the URL recorded is the one sent, after every middleware.
    if (span != nullptr) {
      telemetry::RecordSentRequest(*span->call, r.http.url, config.open_telemetry.span_query_params,
                                   config.open_telemetry.span_content_query_params);
    }
    if (config.custom_http_doer) return config.custom_http_doer->Do(r);
    http::Transport* t = config.http_client ? config.http_client : &http::DefaultTransport();
    return t->Send(r.context, r.http, r.trace);
  };
  for (auto it = config.middlewares.rbegin(); it != config.middlewares.rend(); ++it) {
    chain = [middleware = *it, next = std::move(chain)](OutgoingRequest& r) {
      return middleware(r, next);
    };
  }

  const bool rewrite_retry_count = config.request.headers.Has("X-Brakkenly-Retry-Count") &&
                                   config.request.headers.Get("X-Brakkenly-Retry-Count") == "0";
  CancelGuard attempt_cancel;
  std::optional<http::Response> response;
  std::optional<base::Error> error;
  for (int attempt = 0;; ++attempt) {
    attempt_cancel.Reset(nullptr);
    base::Context attempt_ctx = call;
    bool attempt_has_timeout = false;
    if (config.request_timeout.count() > 0) {
      // Compared as spans from now, so a huge time-out cannot overflow the clock; one that ends
      // past the clock's range never fires and is no time-out at all.
      auto deadline = call.Deadline();
      auto now = base::Context::Clock::now();
      auto room = deadline ? *deadline - now : base::Context::Clock::time_point::max() - now;
      if (config.request_timeout < room) {
        auto child = call.WithTimeout(config.request_timeout);
        attempt_ctx = child.context;
        attempt_cancel.Reset(child.cancel);
        attempt_has_timeout = true;
      }
    }
    http::ConnectionTrace trace;
    OutgoingRequest out{WithQualifiersValue(attempt_ctx, config.qualifiers), config.request,
                        config.conservative_retries ? &trace : nullptr};
    out.config = &config;
    if (rewrite_retry_count)
      out.http.headers.Set("X-Brakkenly-Retry-Count", std::to_string(attempt));

    // Outermost: the trace headers are in place before any middleware runs.
    if (span != nullptr) telemetry::InjectTraceHeaders(*span->call, out.http.headers);
    auto result = chain(out);
    // The transport sends a copy of its own: this attempt's would otherwise be held beside the
    // reply as it is read. A retry starts again from config.request.
    std::string().swap(out.http.body);
    if (span != nullptr) span->call->SetResponse(result ? &*result : nullptr);
    response.reset();
    error.reset();
    if (result) {
      response = std::move(*result);
    } else {
      error = std::move(result.error());
    }
    const bool safe_to_resend = trace.getting_conn && !trace.got_conn;
    auto conservative_ok = [&](const http::Response* r) {
      if (!config.conservative_retries) return true;
      return r != nullptr ? r->status == 429 : safe_to_resend;
    };
    const http::Response* resp = response ? &*response : nullptr;
    bool retry = ShouldRetry(config.request, config.body_replayable, resp) && conservative_ok(resp);

    std::optional<base::Error> buffer_error;
    if (response && (!retry || attempt >= config.max_retries) &&
        (response->status >= 400 || WantsDecode(config))) {
      if (auto s = BufferBody(*response); !s) buffer_error = s.error();
    }

    if (auto ended = call.Err()) {
      if (response) CloseBody(*response);
      return std::unexpected(*ended);
    }
    if (auto expired = attempt_has_timeout ? attempt_ctx.Err() : std::nullopt) {
      if (response) CloseBody(*response);
      response.reset();
      if (span != nullptr) span->call->SetResponse(nullptr);
      error = *expired;
      retry =
          ShouldRetry(config.request, config.body_replayable, nullptr) && conservative_ok(nullptr);
    } else if (buffer_error) {
      error = *buffer_error;
      retry = ShouldRetryDroppedBody(config.request, config.body_replayable, *response) &&
              conservative_ok(nullptr);
    }

    // A credential problem found before sending repeats identically on every attempt, and so
    // does a reply the transport refuses (a redirect loop, an encoding it cannot decode), one
    // too large to hold (read again, an endless reply would be read again in full) and a
    // transport that cannot be set up at all.
    if (error && (error->Is<LocalCredentialFailure>() || error->Is<CredentialResolutionError>() ||
                  error->Is<http::ProtocolErrorPayload>() || error->Is<http::BodyTooLarge>() ||
                  error->Is<http::TransportUnavailablePayload>())) {
      retry = false;
    }
    if (attempt >= config.max_retries || !retry) break;
    if (response) CloseBody(*response);
    const std::chrono::nanoseconds delay = RetryDelay(response ? &*response : nullptr, attempt);
    if (config.wait_before_retry) {
      config.wait_before_retry(call, delay);
    } else {
      call.WaitFor(delay);
    }
    if (auto ended = call.Err()) return std::unexpected(*ended);
  }

  std::shared_ptr<Reply> reply;
  if (response) {
    reply = std::make_shared<Reply>();
    reply->response = std::move(*response);
    http::Request sent = config.request;
    if (!last_sent_target.url.empty()) {
      // Where the last attempt went, after the middlewares: its method, scheme, host and path.
      // The query stays the one the request was built with.
      sent.method = last_sent_target.method;
      auto as_sent = http::Url::Parse(last_sent_target.url);
      auto built = http::Url::Parse(sent.url);
      if (as_sent && built) {
        built->scheme = as_sent->scheme;
        built->host = as_sent->host;
        built->path = as_sent->path;
        built->raw_path = as_sent->raw_path;
        sent.url = built->String();
      } else {
        sent.url = last_sent_target.url;
      }
    }
    reply->request = std::move(sent);
  }
  const bool raw = config.response_body_into.kind() == DecodeTarget::Kind::kRaw;
  if (config.response_into != nullptr) *config.response_into = reply;
  if (raw && config.response_body_into.raw() != nullptr) *config.response_body_into.raw() = reply;

  if (error) return std::unexpected(ToConnectionError(config, std::move(*error)));
  if (!reply) return base::Fail("requestconfig: the request gave neither a response nor an error");
  if (reply->response.status >= 400) return std::unexpected(ToApiError(*reply));
  if (reply->response.status >= 300) return std::unexpected(RedirectNotFollowed(*reply));
  if (WantsDecode(config)) {
    if (span != nullptr && span->call->span->IsRecording()) {
      if (auto* held = dynamic_cast<http::StringBody*>(reply->response.body.get())) {
        span->buffered_body = held->bytes();
      }
    }
    return Decode(config, reply->response);
  }
  if (raw || config.response_into != nullptr) {
    if (attempt_cancel.stop && reply->response.body) {
      reply->response.body = std::make_unique<BodyWithTimeout>(std::move(reply->response.body),
                                                               std::move(attempt_cancel.stop));
      attempt_cancel.stop = nullptr;
    }
    return {};
  }
  CloseBody(reply->response);
  return {};
}

}  // namespace

bool ShouldRetry(const http::Request& request, bool replayable, const http::Response* response) {
  if (request.has_body && !replayable) return false;
  if (response == nullptr) return true;
  std::string_view wish = response->headers.Get("x-should-retry");
  if (wish == "true") return true;
  if (wish == "false") return false;
  int s = response->status;
  return s == 408 || s == 409 || s == 429 || s >= 500;
}

bool ShouldRetryDroppedBody(const http::Request& request, bool replayable,
                            const http::Response& response) {
  if (response.headers.Get("x-should-retry") == "false") return false;
  return ShouldRetry(request, replayable, nullptr);
}

std::optional<nanoseconds> ParseRetryAfterHeader(const http::Response* response) {
  if (response == nullptr) return std::nullopt;
  std::string_view ms = response->headers.Get("Retry-After-Ms");
  if (!ms.empty()) {
    if (auto v = ParseFloat(ms)) return SaturatingNanos(*v * 1e6);
  }
  std::string_view after = response->headers.Get("Retry-After");
  if (!after.empty()) {
    if (auto v = ParseFloat(after)) return SaturatingNanos(*v * 1e9);
    if (auto date = ParseHttpDate(after)) {
      // Dates beyond the nanosecond clock's range (about the year 2262) saturate.
      constexpr std::time_t kLimit = 9'000'000'000;
      if (*date >= kLimit) return nanoseconds::max();
      if (*date <= -kLimit) return nanoseconds::min();
      auto now = std::chrono::duration_cast<nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      return nanoseconds(static_cast<int64_t>(*date) * 1'000'000'000) - now;
    }
  }
  return std::nullopt;
}

nanoseconds RetryDelay(const http::Response* response, int attempt) {
  // The server knows when it can take the request again; a caller who will not wait that long
  // ends the wait through the call's context (Ctrl-C, a deadline).
  if (auto wish = ParseRetryAfterHeader(response)) {
    return wish->count() > 0 ? *wish : nanoseconds(0);
  }
  constexpr double kMaxBackoff = 8e9;
  // Doubled by hand rather than with pow, which alone would load the maths library into every run.
  double base = 0.5e9;
  for (int i = 0; i < attempt && base < kMaxBackoff; ++i) base *= 2;
  base = std::min(base, kMaxBackoff);
  auto d = static_cast<int64_t>(base);
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int64_t> jitter(0, d / 4 - 1);
  return nanoseconds(d - jitter(rng));
}

base::Status Execute(RequestConfig& config) {
  KIV_RETURN_IF_ERROR(Prepare(config));
  return SendInSpan(config, [&config](const base::Context& ctx, SpanRecord* span) {
    return Send(config, ctx, span);
  });
}

base::Status ExecuteNewRequest(const base::Context& context, std::string_view method,
                               std::string_view path, const RequestParams& params,
                               DecodeTarget target, const RequestOptions& options) {
  KIV_ASSIGN_OR_RETURN(auto config,
                       NewRequestConfig(context, method, path, params, std::move(target), options));
  return Execute(config);
}

}  // namespace kiv::sdk
