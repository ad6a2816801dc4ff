// The --debug request logger: a middleware that writes every request and its reply in HTTP/1.1
// wire form, bodies included, to a log. What is written never holds a credential: the
// Authorization value keeps only its scheme, the sensitive headers and secret-bearing body
// members read "<REDACTED>", and user information in the URL is dropped. What is sent and what
// the caller receives are not changed.
#ifndef KIV_CLI_REQENC_DEBUG_LOGGER_H_
#define KIV_CLI_REQENC_DEBUG_LOGGER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/http/transport.h>
#include <kiv/sdk/request_config.h>

namespace kiv::reqenc {

inline constexpr std::string_view kRedactedMarker = "<REDACTED>";

// The most of a request or reply body that the log shows; the rest is counted, not held, so a
// large reply costs the log no more memory than this.
inline constexpr size_t kMaxLoggedBodyBytes = size_t{1} << 20;

// The headers whose values the command line never logs, in this order. The last two carry the
// session tokens of the AWS instance metadata service and of an SSO sign-in.
inline constexpr std::string_view kSensitiveHeaders[] = {
    "proxy-authorization",
    "api-key",
    "x-api-key",
    "x-amz-security-token",
    "cookie",
    "set-cookie",
    "x-aws-ec2-metadata-token",
    "x-amz-sso_bearer_token",
};

// Writes one record.
using LogSink = std::function<void(std::string_view record)>;

// The process's standard log: each record on standard error after the local date and time
// ("2006/01/02 15:04:05 "), with a line end added when it has none.
LogSink StandardLogger();

class RequestLogger {
 public:
  RequestLogger(LogSink logger, std::vector<std::string> sensitive_headers)
      : logger_(std::move(logger)), sensitive_headers_(std::move(sensitive_headers)) {}

  // Logs "Request Content:\n<dump>\n" before the request goes on and, when a reply comes,
  // "Response Content:\n<dump>\n". A body is shown up to kMaxLoggedBodyBytes; a longer one is
  // followed by "[… N more bytes not logged]", for a reply in a record of its own
  // ("Response Body (<method> <path>):") once the caller is done with the body, which reaches
  // it as it comes. A stream's (event stream, JSON lines) dump stops after the headers, and its
  // body is logged piece by piece as the caller reads it (logged_stream.h).
  sdk::Middleware Middleware() const;

  // The copy of a request whose head is written: no credential in its headers or URL.
  http::Request RedactRequest(const http::Request& request) const;
  // The reply's headers as written.
  http::Headers RedactReplyHeaders(const http::Headers& headers) const;

 private:
  bool IsSensitive(std::string_view name) const;
  // The record of a request, or "" when it cannot be rendered.
  std::string LoggedRequest(const http::Request& request) const;

  LogSink logger_;
  std::vector<std::string> sensitive_headers_;
};

// The logger both the command's requests and `apply` use: the standard log and the fixed list.
RequestLogger NewDebugRequestLogger();

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_DEBUG_LOGGER_H_
