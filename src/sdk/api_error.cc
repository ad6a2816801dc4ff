/*
 * Turns failed API replies and failed connections into base::Error values whose text is complete
 * when they are made. UnmarshalJSON parses a reply body once and keeps the document; the lookups
 * by path, Text and Details then read from it. MakeApiError and MakeConnectionError render the
 * text and attach the typed payload, which IsPermanentFailure later finds again through the error.
 * The dumps print the stored request or response with secret header values masked.
 */
#include "kiv/sdk/api_error.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/http/dump.h>
#include <kiv/http/string_body.h>
#include <kiv/json/path.h>
#include <kiv/json/scanner.h>

namespace kiv::sdk {
namespace {

// The escaped path of an absolute or relative URL text: what follows the authority, up to the
// query or fragment.
std::string_view EscapedPath(std::string_view url) {
  size_t start = 0;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) return {};
  }
  size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string_view::npos ? url.size() - start : end - start);
}

}  // namespace

base::Status ApiError::UnmarshalJSON(std::string data) {
  // A body that is not JSON is kept as raw text; no lookup finds anything in it.
  valid_json_ = json::Valid(data);
  // `data` is moved from here, so its validity has to be taken before this line. StringAt needs
  // both members set, which is why `message` is filled last.
  doc_ = std::make_shared<const json::Document>(json::Document::Parse(std::move(data)));
  message = StringAt("error.message");
  return {};
}

std::string_view ApiError::RawJSON() const { return doc_ ? doc_->bytes() : std::string_view(); }

std::string ApiError::StringAt(std::string_view path) const {
  if (!doc_ || !valid_json_) return {};
  json::PathResult r = json::Get(doc_->root(), path);
  // A missing path and a value that is not a string both come back empty, so callers test only for
  // emptiness.
  return r.kind() == json::Kind::kString ? r.String() : std::string();
}

std::string ApiError::Type() const { return StringAt("error.type"); }
std::string ApiError::ErrorCode() const { return StringAt("error.details.error_code"); }

json::View ApiError::Details() const {
  if (!doc_ || !valid_json_) return {};
  return json::Get(doc_->root(), "error.details").view();
}

std::string ApiError::Text() const {
  const std::string msg = StringAt("error.message");
  // Without a message the raw body stands in for it, JSON or not. A 404 with the message "gone"
  // reads "404 gone"; below 400 the number is left out.
  std::string shown = msg.empty() ? std::string(RawJSON()) : msg;
  std::string out;
  if (shown.empty()) {
    out = fmt::format("quorvelid: {} status code (no body)", status_code);
  } else if (status_code >= 400) {
    out = fmt::format("quorvelid: {} {}", status_code, shown);
  } else {
    out = "quorvelid: " + shown;
  }

  // The id held in the field wins over the one in the body.
  std::string rid = request_id.empty() ? StringAt("request_id") : request_id;
  std::string path = request ? std::string(EscapedPath(request->url)) : std::string();
  const std::array<std::pair<std::string_view, std::string>, 4> pairs = {{
      {"error_code", ErrorCode()},
      {"request_id", std::move(rid)},
      {"path", std::move(path)},
      {"type", Type()},
  }};
  bool any = false;
  for (const auto& [name, value] : pairs) {
    if (value.empty()) continue;
    // The first pair that has a value opens the parenthesis and later ones add a comma, so with no
    // values there are no parentheses at all.
    out += any ? ", " : " (";
    any = true;
    out += name;
    out += ": ";
    out += value;
  }
  if (any) out += ')';

  // The details are shown only beside a real message, and only when they say more than the
  // error code already named above.
  if (msg.empty()) return out;
  json::View d = Details();
  if (!d.exists() || d.IsNull()) return out;
  // An object holding only "error_code", or nothing, adds nothing; details of another kind, such
  // as an array, are printed.
  if (d.IsObject()) {
    bool beyond_code = false;
    for (json::View member : d) {
      if (member.key() != "error_code") beyond_code = true;
    }
    if (!beyond_code) return out;
  }
  std::string printed;
  if (json::AppendIndent(printed, d.RawJSON(), "", "  ")) out += "\n\n" + printed;
  return out;
}

std::string ApiError::DumpRequest(bool with_body) const {
  if (!request) return {};
  http::Request copy = *request;
  http::Headers storage;
  // Only the copy gets the masked headers; the stored request keeps its own.
  copy.headers = RedactHeaders(request->headers, storage);
  auto text = http::DumpRequest(copy, with_body);
  return text ? std::move(*text) : std::string();
}

std::string ApiError::DumpResponse(bool with_body) const {
  if (!response) return {};
  http::Response copy;
  copy.status = response->status;
  copy.status_text = response->status_text;
  copy.proto = response->proto;
  http::Headers storage;
  copy.headers = RedactHeaders(response->headers, storage);
  // Each dump gets a new body over the stored text, so dumping does not use up the response.
  copy.body = std::make_unique<http::StringBody>(response->body);
  auto text = http::DumpResponse(copy, with_body);
  return text ? std::move(*text) : std::string();
}

base::Error MakeApiError(std::shared_ptr<ApiError> error) {
  // The text is built in a statement of its own because the next one moves `error` away.
  std::string text = error->Text();
  return base::Error(std::move(text), std::move(error));
}

std::string ConnectionError::Text() const {
  return fmt::format("quorvelid: connection to {} failed: {}", host, err.message());
}

bool ConnectionError::Timeout() const {
  // Either sign is enough: the transport's own timeout flag, or a passed deadline found in the
  // error.
  const auto* transport = err.As<http::TransportErrorPayload>();
  return (transport != nullptr && transport->timeout) || err.Is<base::DeadlineExceededError>();
}
bool ConnectionError::Temporary() const { return Timeout(); }

base::Error MakeConnectionError(std::string host, base::Error err) {
  auto payload = std::make_shared<ConnectionError>();
  payload->host = std::move(host);
  payload->err = std::move(err);
  std::string text = payload->Text();
  return base::Error::WithCause(std::move(text), payload->err, payload);
}

// Returns `headers` itself when no secret name is present, otherwise `storage` filled with the
// masked copy. The caller owns both, and they must outlive the use of the returned reference.
const http::Headers& RedactHeaders(const http::Headers& headers, http::Headers& storage) {
  static constexpr std::array<std::string_view, 7> kSecret = {
      "Authorization", "Proxy-Authorization", "Api-Key", "X-Api-Key", "X-Amz-Security-Token",
      "Cookie",        "Set-Cookie"};
  bool hit = false;
  for (std::string_view name : kSecret) {
    if (headers.Has(name)) hit = true;
  }
  if (!hit) return headers;
  storage = http::Headers();
  for (const auto& [name, value] : headers.fields()) {
    bool secret = false;
    for (std::string_view s : kSecret) {
      if (base::EqualFold(name, s)) secret = true;
    }
    storage.Add(name, secret ? "***" : value);
  }
  return storage;
}

bool IsPermanentFailure(const base::Error& error) {
  if (error.Is<http::TransportUnavailablePayload>()) return true;
  const ApiError* api = error.As<ApiError>();
  if (api == nullptr) return false;
  const int s = api->status_code;
  // Client errors are permanent except 408, 409 and 429: 404 gives true, while 429 and 503 give
  // false.
  return s >= 400 && s <= 499 && s != 408 && s != 409 && s != 429;
}

}  // namespace kiv::sdk
