/*
 * Sends batches of spans to an OpenTelemetry collector through libcurl, as protobuf over plain
 * HTTP or in gRPC framing built here by hand. The settings come from the OTEL_EXPORTER_OTLP
 * variables, with the trace-specific ones taking precedence, and go to NewOtlpExporter, which
 * loads curl first. Export encodes the batch once and hands the same bytes to Once for each
 * attempt, until one succeeds, one fails for good or the deadline leaves no room for another wait.
 * Once uses a fresh handle per attempt, collects the answer in a Reply and reduces it to an
 * Outcome. Export blocks its thread during transfers and waits.
 */
#include "kiv/telemetry/otlp_exporter.h"

#include <zlib.h>

#include <cstdlib>
#include <thread>

#include <kiv/base/ascii.h>
#include <kiv/http/curl_api.h>
#include <kiv/telemetry/otlp_proto.h>
#include <kiv/telemetry/text.h>

namespace kiv::telemetry {
namespace {

// gRPC calls a method by posting to the path /package.Service/Method.
constexpr std::string_view kGrpcPath =
    "/opentelemetry.proto.collector.trace.v1.TraceService/Export";

std::string Env2(const base::Environment& env, const char* specific, const char* general) {
  auto v = env.Get(specific);
  // A specific variable that is set but empty counts as unset, and the general one is used.
  if (v && !v->empty()) return *v;
  v = env.Get(general);
  return v ? *v : std::string();
}

// "k1=v1,k2=v2" with percent-encoded parts; entries without a key are skipped.
std::vector<std::pair<std::string, std::string>> ParseHeaders(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    // The text moves on before the entry is examined, so the `continue` below cannot loop on the
    // same entry.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // Decoding follows splitting, so an encoded comma stays inside its value: "a=1,b,c=x%2Cy"
    // gives a: 1 and c: x,y, while "b" is dropped for want of an equals sign.
    std::string key = PercentDecodeLenient(TrimBlanks(entry.substr(0, eq)));
    std::string value = PercentDecodeLenient(TrimBlanks(entry.substr(eq + 1)));
    bool bad = key.empty();
    // Checked after decoding, because %0D%0A only then becomes a line break, which would split one
    // header into two. A zero byte would end the line early where it is passed as a C string.
    for (char c : key + value) bad |= c == '\r' || c == '\n' || c == '\0';
    if (!bad) out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string Gzip(std::string_view in) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead of
  // its own wrapper.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that the single Z_FINISH call below can write everything;
  // total_out then trims the string to its real size.
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // trailers included
  std::string body;
};

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  std::string_view line(data, size * n);
  size_t colon = line.find(':');
  // Status lines such as "HTTP/1.1 200 OK" and the blank line that ends the headers have no colon
  // and are skipped.
  if (colon != std::string_view::npos) {
    std::string value(TrimBlanks(line.substr(colon + 1)));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    reply->headers.emplace_back(base::AsciiLower(std::string(line.substr(0, colon))),
                                std::move(value));
  }
  // curl aborts the transfer when a callback returns any other count than it was given.
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* reply = static_cast<Reply*>(user);
  // The size is tested before appending, so the body may pass 1 MiB by one chunk. What comes later
  // is dropped but still reported as taken, which lets the transfer finish.
  if (reply->body.size() < (1 << 20)) reply->body.append(data, size * n);  // a bounded reply
  return size * n;
}

// `name` must be in lower case, as OnHeader stores names that way. A missing header gives an empty
// string.
std::string HeaderOf(const Reply& r, std::string_view name) {
  std::string found;
  for (const auto& [k, v] : r.headers) {
    if (k == name) found = v;  // the last one: a trailer wins over a header of the same name
  }
  return found;
}

// Only kRetry leads to another attempt; the other two end Export at once.
enum class Outcome { kDone, kRetry, kFail };

class OtlpExporter : public SpanExporter {
 public:
  OtlpExporter(OtlpSettings settings, const http::CurlApi* curl)
      : settings_(std::move(settings)), curl_(curl) {}

  base::Status Export(const std::vector<SpanData>& spans, Clock::time_point deadline) override {
    if (spans.empty()) return {};
    std::string message = EncodeExportRequest(settings_.resource, spans);
    if (settings_.gzip) message = Gzip(message);
    std::string body;
    if (settings_.grpc) {
      // Each gRPC message is preceded by a compression flag and its length in four bytes, highest
      // first. The length is that of the bytes sent, after compression: 300 is written as 00 00 01
      // 2C.
      body.push_back(settings_.gzip ? 1 : 0);
      uint32_t n = static_cast<uint32_t>(message.size());
      for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<char>((n >> shift) & 0xff));
      body += message;
    } else {
      body = std::move(message);
    }
    std::chrono::milliseconds backoff(500);
    while (true) {
      auto now = Clock::now();
      if (now >= deadline) return base::Fail("context deadline exceeded");
      auto room = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // An attempt gets the shorter of the set time-out and the time left: with 3 s to the
      // deadline and a time-out of 10 s, it gets 3 s.
      if (room > settings_.timeout) room = settings_.timeout;
      std::chrono::milliseconds wait{0};
      std::string error;
      Outcome o = Once(body, room, &wait, &error);
      if (o == Outcome::kDone) return {};
      if (o == Outcome::kFail) return base::Fail(error);
      // `wait` is non-zero only when the server named a delay. Otherwise the waits run 500, 1000,
      // 2000, 4000 and then 5000 ms; the step also grows in rounds that used the server's delay.
      if (wait.count() == 0) wait = backoff;
      backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
      // A wait that would reach the deadline is not begun, and the caller gets the last attempt's
      // error, which says more than a passed deadline.
      if (Clock::now() + wait >= deadline) return base::Fail(error);
      std::this_thread::sleep_for(wait);
    }
  }

 private:
  Outcome Once(const std::string& body, std::chrono::milliseconds room,
               std::chrono::milliseconds* wait, std::string* error) {
    CURL* h = curl_->easy_init();
    if (h == nullptr) {
      *error = "cannot make an HTTP handle";
      return Outcome::kFail;
    }
    curl_slist* list = nullptr;
    // slist_append copies the line, so a temporary will do.
    auto add = [&](const std::string& line) { list = curl_->slist_append(list, line.c_str()); };
    if (settings_.grpc) {
      add("Content-Type: application/grpc");
      add("TE: trailers");
      if (settings_.gzip) add("grpc-encoding: gzip");
    } else {
      add("Content-Type: application/x-protobuf");
      if (settings_.gzip) add("Content-Encoding: gzip");
    }
    // An empty Expect header stops curl from asking for "100 Continue" before larger bodies, which
    // can cost a wait.
    add("Expect:");
    for (const auto& [k, v] : settings_.headers) add(k + ": " + v);
    Reply reply;
    curl_->easy_setopt(h, CURLOPT_URL, settings_.url.c_str());
    // Keeps curl from using signals for time-outs, which does not go well with several threads.
    curl_->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_->easy_setopt(h, CURLOPT_POST, 1L);
    // curl keeps the pointer and does not copy, so `body` must outlive the transfer. The size is
    // set separately because the body is binary and may contain zero bytes.
    curl_->easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_->easy_setopt(h, CURLOPT_HTTPHEADER, list);
    // For curl 0 means no limit here, so a remainder under a millisecond, which rounds down to 0,
    // is raised to 1.
    curl_->easy_setopt(h, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(room.count(), 1)));
    curl_->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(room.count(), 1)));
    curl_->easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_->easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    curl_->easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_->easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // gRPC needs HTTP/2. Over TLS it is negotiated in the handshake; over plain http there is no
    // such step, so curl is told to speak it from the first byte.
    if (settings_.grpc) {
      curl_->easy_setopt(h, CURLOPT_HTTP_VERSION,
                         settings_.url.starts_with("https:")
                             ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                             : static_cast<long>(CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE));
    }
    if (!settings_.ca_file.empty())
      curl_->easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file.c_str());
    if (!settings_.client_cert_file.empty()) {
      curl_->easy_setopt(h, CURLOPT_SSLCERT, settings_.client_cert_file.c_str());
    }
    if (!settings_.client_key_file.empty()) {
      curl_->easy_setopt(h, CURLOPT_SSLKEY, settings_.client_key_file.c_str());
    }
    CURLcode rc = Perform(h);
    // Has to come before easy_cleanup, which frees the handle. The header list is freed after the
    // handle that refers to it.
    curl_->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_->easy_cleanup(h);
    curl_->slist_free_all(list);
    // Error texts carry this form, without user info or query.
    std::string where = RedactedUrl(settings_.url);
    if (rc != CURLE_OK) {
      *error = "sending to " + where + ": " + curl_->easy_strerror(rc);
      // Refused or unresolvable: nobody is listening, and trying again only delays the exit.
      return Outcome::kFail;
    }
    if (settings_.grpc) return GrpcOutcome(reply, where, error);
    if (reply.status >= 200 && reply.status < 300) return Outcome::kDone;
    *error = "sending to " + where + ": HTTP status " + std::to_string(reply.status);
    if (reply.status == 429 || reply.status == 502 || reply.status == 503 || reply.status == 504) {
      std::string after = HeaderOf(reply, "retry-after");
      char* end = nullptr;
      // Only a whole number of seconds counts: "120" waits 120 s, while a date parses to 0 and
      // leaves the wait to Export's own backoff.
      long seconds = after.empty() ? 0 : std::strtol(after.c_str(), &end, 10);
      if (seconds > 0 && end != nullptr && *end == '\0') *wait = std::chrono::seconds(seconds);
      return Outcome::kRetry;
    }
    return Outcome::kFail;
  }

  // One transfer to its end; the handle's own time-outs bound it.
  CURLcode Perform(CURL* h) {
    CURLM* m = curl_->multi_init();
    if (m == nullptr) return CURLE_OUT_OF_MEMORY;
    curl_->multi_add_handle(m, h);
    int running = 1;
    CURLcode rc = CURLE_OK;
    while (running > 0) {
      if (curl_->multi_perform(m, &running) != CURLM_OK) {
        rc = CURLE_SEND_ERROR;
        break;
      }
      // Sleeps until a socket is ready or 200 ms have passed, instead of spinning.
      if (running > 0) curl_->multi_poll(m, nullptr, 0, 200, nullptr);
    }
    int queued = 0;
    // multi_perform reports only on the multi handle itself; how the transfer went is told by its
    // DONE message.
    while (CURLMsg* msg = curl_->multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    curl_->multi_remove_handle(m, h);
    curl_->multi_cleanup(m);
    return rc;
  }

  Outcome GrpcOutcome(const Reply& reply, const std::string& where, std::string* error) {
    std::string status = HeaderOf(reply, "grpc-status");
    // Both must hold, since gRPC reports its own failures under HTTP status 200.
    if (reply.status == 200 && status == "0") return Outcome::kDone;
    // An answer without the trailer, such as a proxy's error page, is final whatever its HTTP
    // status.
    if (status.empty()) {
      *error = "sending to " + where + ": no grpc-status (HTTP status " +
               std::to_string(reply.status) + ")";
      return Outcome::kFail;
    }
    *error = "sending to " + where + ": grpc-status " + status;
    std::string text = HeaderOf(reply, "grpc-message");
    if (!text.empty()) *error += ": " + PercentDecodeLenient(text);
    // Cancelled, deadline exceeded, resource exhausted, aborted, out of range, unavailable and
    // data loss may pass; the rest are answers.
    static constexpr std::string_view kRetryable[] = {"1", "4", "8", "10", "11", "14", "15"};
    for (std::string_view r : kRetryable) {
      if (status == r) return Outcome::kRetry;
    }
    return Outcome::kFail;
  }

  OtlpSettings settings_;
  // Borrowed: the exporter never frees it, so it must outlive the exporter.
  const http::CurlApi* curl_;
};

}  // namespace

std::string RedactedUrl(std::string_view url) {
  std::string out(url.substr(0, url.find_first_of("?#")));
  size_t scheme = out.find("://");
  size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t path = out.find('/', host_start);
  // Searches back from the path, so an @ within the path is not mistaken for the end of the user
  // info. Taking the last one before it also removes a password that contains an @ itself.
  size_t at = out.rfind('@', path == std::string::npos ? std::string::npos : path);
  if (at != std::string::npos && at >= host_start) out.erase(host_start, at + 1 - host_start);
  return out;
}

base::Result<OtlpSettings> OtlpSettings::FromEnvironment(const base::Environment& env) {
  OtlpSettings s;
  std::string protocol = base::AsciiLower(
      Env2(env, "OTEL_EXPORTER_OTLP_TRACES_PROTOCOL", "OTEL_EXPORTER_OTLP_PROTOCOL"));
  // Any other value, or none, means protobuf over HTTP.
  s.grpc = protocol == "grpc";
  std::string traces = env.Value("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  std::string general = env.Value("OTEL_EXPORTER_OTLP_ENDPOINT");
  std::string endpoint = !traces.empty() ? traces : general;
  bool insecure = base::AsciiLower(Env2(env, "OTEL_EXPORTER_OTLP_TRACES_INSECURE",
                                        "OTEL_EXPORTER_OTLP_INSECURE")) == "true";
  // A bare "collector:4317" is accepted for gRPC only, and becomes https unless the insecure
  // setting is "true". That setting has no effect on an endpoint that names its scheme.
  if (endpoint.find("://") == std::string::npos) {
    if (!s.grpc) {
      return base::Fail("parse " + std::string("endpoint") +
                        ": missing scheme (want http or https)");
    }
    endpoint = (insecure ? "http://" : "https://") + endpoint;
  }
  std::string scheme = base::AsciiLower(endpoint.substr(0, endpoint.find("://")));
  if (scheme != "http" && scheme != "https") {
    return base::Fail("unsupported endpoint scheme " + scheme + " (want http or https)");
  }
  if (s.grpc) {
    size_t host_start = endpoint.find("://") + 3;
    size_t path = endpoint.find('/', host_start);
    s.url = endpoint.substr(0, path) + std::string(kGrpcPath);
  } else if (!traces.empty()) {
    s.url = endpoint;
  } else {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    s.url = endpoint + "/v1/traces";
  }
  s.headers = ParseHeaders(env.Value("OTEL_EXPORTER_OTLP_HEADERS"));
  // Trace headers are laid over the general ones. Names are compared without case, as HTTP does,
  // so that the same header is not sent twice in two spellings; the general spelling stays and the
  // value changes.
  for (auto& h : ParseHeaders(env.Value("OTEL_EXPORTER_OTLP_TRACES_HEADERS"))) {
    bool replaced = false;
    for (auto& existing : s.headers) {
      if (base::AsciiLower(existing.first) == base::AsciiLower(h.first)) {
        existing.second = h.second;
        replaced = true;
      }
    }
    if (!replaced) s.headers.push_back(std::move(h));
  }
  std::string timeout =
      Env2(env, "OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT");
  if (!timeout.empty()) {
    char* end = nullptr;
    long long ms = std::strtoll(timeout.c_str(), &end, 10);
    // Only a whole positive number of milliseconds is taken; "10s" or "-5" leaves the default in
    // place without an error.
    if (*end == '\0' && ms > 0) s.timeout = std::chrono::milliseconds(ms);
  }
  std::string compression = base::AsciiLower(
      Env2(env, "OTEL_EXPORTER_OTLP_TRACES_COMPRESSION", "OTEL_EXPORTER_OTLP_COMPRESSION"));
  if (compression == "gzip") {
    s.gzip = true;
  } else if (!compression.empty() && compression != "none") {
    // Unlike a bad time-out, an unknown compression fails the whole configuration.
    return base::Fail("unsupported compression \"" + compression + "\"");
  }
  s.ca_file = Env2(env, "OTEL_EXPORTER_OTLP_TRACES_CERTIFICATE", "OTEL_EXPORTER_OTLP_CERTIFICATE");
  s.client_cert_file = Env2(env, "OTEL_EXPORTER_OTLP_TRACES_CLIENT_CERTIFICATE",
                            "OTEL_EXPORTER_OTLP_CLIENT_CERTIFICATE");
  s.client_key_file =
      Env2(env, "OTEL_EXPORTER_OTLP_TRACES_CLIENT_KEY", "OTEL_EXPORTER_OTLP_CLIENT_KEY");
  return s;
}

base::Result<std::unique_ptr<SpanExporter>> NewOtlpExporter(OtlpSettings settings) {
  KIV_ASSIGN_OR_RETURN(auto curl, http::LoadCurl());
  return std::unique_ptr<SpanExporter>(std::make_unique<OtlpExporter>(std::move(settings), curl));
}

}  // namespace kiv::telemetry
