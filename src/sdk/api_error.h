// The two errors any API call can end with: ApiError, a failure the service reported (a reply
// of status 400 or more, or an "error" event inside a stream), and ConnectionError, a failed
// attempt to reach the service at all. Both travel as payloads of base::Error; find them with
// error.As<sdk::ApiError>().
#ifndef KIV_SDK_API_ERROR_H_
#define KIV_SDK_API_ERROR_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/headers.h>
#include <kiv/http/transport.h>
#include <kiv/json/document.h>

namespace kiv::sdk {

// A reply as it stood when an error was built: the body is held whole, so it can be dumped and
// read again.
struct ReplySnapshot {
  int status = 0;
  std::string status_text;
  std::string proto = "HTTP/1.1";
  http::Headers headers;
  std::string body;
};

class ApiError : public base::ErrorPayload {
 public:
  int status_code = 0;
  std::optional<http::Request> request;  // the request that produced the reply
  std::optional<ReplySnapshot> response;
  std::string request_id;    // reply header "request-id"
  std::string workspace_id;  // reply header "quorvelid-workspace-id"
  std::string message;       // error.message, decoded

  // Takes the reply body. A body that is not JSON is kept as the raw text and is no failure.
  base::Status UnmarshalJSON(std::string data);

  std::string_view RawJSON() const;
  std::string Type() const;       // error.type
  std::string ErrorCode() const;  // error.details.error_code when it is a string
  // error.details as it came; a missing View when absent.
  json::View Details() const;

  // The error's text: "quorvelid: <status> <message> (error_code: ..., request_id: ..., ...)"
  // and, when the details hold more than an error code, the details pretty-printed.
  std::string Text() const;

  // HTTP/1.1 wire forms with credential headers hidden; empty when there is nothing to dump.
  std::string DumpRequest(bool with_body) const;
  std::string DumpResponse(bool with_body) const;

 private:
  std::string StringAt(std::string_view path) const;

  std::shared_ptr<const json::Document> doc_;  // the body, parsed once
  bool valid_json_ = false;
};

// Wraps a filled ApiError into an error whose text is its Text().
base::Error MakeApiError(std::shared_ptr<ApiError> error);

class ConnectionError : public base::ErrorPayload {
 public:
  std::string host;
  base::Error err;  // the transport's failure of the attempt

  std::string Text() const;  // "quorvelid: connection to <host> failed: <cause>"
  bool Timeout() const;
  bool Temporary() const;
};

base::Error MakeConnectionError(std::string host, base::Error err);

// A failure that trying again will not change: an ApiError of status 400-499 other than a
// timeout, a conflict and a rate limit (408, 409, 429), or a transport that cannot be set up in
// this process (http::TransportUnavailablePayload).
bool IsPermanentFailure(const base::Error& error);

// The header set with every credential header's values replaced by "***". Returns the given set
// itself (not a copy) when it holds none of them.
const http::Headers& RedactHeaders(const http::Headers& headers, http::Headers& storage);

}  // namespace kiv::sdk

#endif  // KIV_SDK_API_ERROR_H_
