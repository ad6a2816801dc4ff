/*
 * Sends requests to the token endpoint and turns refusals into text fit to show a user.
 * TokenRequestHandler picks the route, and PostTokenRequest makes one JSON POST over it and
 * returns a reply whatever its status, so the caller has to test for 200 itself. For other
 * statuses TokenReplyError copies the reply and MakeOAuthTokenError attaches the message.
 * PostTokenRequest does not check the URL, so callers run RequireSecureTokenEndpoint on it first.
 */
#include "kiv/sdk/auth/token_endpoint.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>
#include <kiv/base/read_up_to.h>
#include <kiv/http/headers.h>
#include <kiv/http/url.h>
#include <kiv/json/indent.h>
#include <kiv/json/scanner.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/request_builder.h>

namespace kiv::sdk::auth {

base::Status RequireSecureTokenEndpoint(std::string_view base_url) {
  // An empty URL passes, so a caller that needs one has to test for that separately.
  if (base_url.empty()) return {};
  // Looked for in the raw text before parsing, so that a password is also kept out of the message
  // when the URL cannot be parsed. An '@' elsewhere, such as in the path, selects the terse
  // message too.
  const bool has_at = base_url.find('@') != std::string_view::npos;
  auto url = http::Url::Parse(base_url);
  if (!url) {
    if (has_at) {
      return base::Fail(
          "invalid token endpoint base URL (the url and the reason are left out because the url "
          "may hold a password; percent-encode special characters in the password)");
    }
    return base::Fail(
        base::Error::WithCause(fmt::format("invalid token endpoint base URL {}: {}",
                                           base::Quote(base_url), url.error().message()),
                               url.error()));
  }
  if (url->scheme == "https") return {};
  if (url->scheme == "http") {
    std::string host = base::AsciiLower(url->Hostname());
    if (host == "localhost" || host == "127.0.0.1" || host == "::1") return {};
  }
  if (has_at) {
    return base::Fail(
        "refusing to send credential over non-https token endpoint (the url is left out because "
        "the url may hold a password)");
  }
  return base::Fail(fmt::format("refusing to send credential over non-https token endpoint {}",
                                base::Quote(base_url)));
}

std::string RedactOAuthErrorBody(std::string_view body) {
  auto doc = ParseObject(body);
  // A body that is not a JSON object could hold anything, including an echo of the credential
  // sent, so none of it is quoted.
  if (!doc) return "[redacted; not a JSON error response]";
  std::string out = "{";
  bool first = true;
  // Re-encoded in key order, as an encoder of a string-keyed map writes it.
  for (std::string_view key : {"error", "error_description", "error_uri"}) {
    json::View v = doc->root().Get(key);
    if (!v.exists()) continue;
    // Re-encoded as an encoder of JSON does, with <, > and & escaped.
    std::string compact;
    if (!json::AppendCompact(compact, v.RawJSON(), /*escape_html=*/true)) continue;
    AppendRawMember(out, first, key, compact);
  }
  out += '}';
  // The cut counts bytes and may fall inside a string, so a shortened result is for reading, not
  // for parsing. With the marker it is 2014 bytes long.
  if (out.size() > 2000) out = out.substr(0, 2000) + "...[truncated]";
  return out;
}

// Joins the known parts with "; ". Status 400 with request id "r1", error "invalid_grant" and
// description "expired" gives "oauth token request failed (status 400); request id r1;
// invalid_grant: expired", followed by the login advice and then the hint.
std::string OAuthTokenErrorText(const OAuthTokenError& e) {
  std::vector<std::string> parts;
  parts.push_back(fmt::format("oauth token request failed (status {})", e.status_code));
  if (!e.request_id.empty()) parts.push_back("request id " + e.request_id);
  std::string error_code, description;
  bool parsed = false;
  if (auto doc = ParseObject(e.body)) {
    // Both members must read without error and the code must not be empty; otherwise the redacted
    // body takes their place.
    parsed = ReadString(doc->root(), "error", error_code).has_value() &&
             ReadString(doc->root(), "error_description", description).has_value() &&
             !error_code.empty();
  }
  if (parsed) {
    parts.push_back(description.empty() ? error_code : error_code + ": " + description);
  } else {
    // A code taken from a body that was only half readable must not bring on the login advice
    // below, so the status alone decides then.
    error_code.clear();
    parts.push_back(RedactOAuthErrorBody(e.body));
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  if (!e.workload_identity && (error_code == "invalid_grant" || e.status_code == 400 ||
                               e.status_code == 401 || e.status_code == 403)) {
    text += " \u2014 re-run `kiv auth login` to re-authenticate";
  }
  if (!e.hint.empty()) text += ". " + e.hint;
  return text;
}

base::Error MakeOAuthTokenError(OAuthTokenError error) {
  // Built first, because the next statement moves `error` away.
  std::string text = OAuthTokenErrorText(error);
  return base::Error(std::move(text), std::make_shared<OAuthTokenError>(std::move(error)));
}

OAuthTokenError TokenReplyError(const TokenReply& reply) {
  OAuthTokenError e;
  e.status_code = reply.status;
  e.body = reply.body;
  e.request_id = reply.request_id;
  return e;
}

HttpHandler TokenRequestHandler(const RequestConfig& config) {
  if (config.custom_http_doer) {
    // The handler shares ownership of the doer, so it stays usable after `config` is gone. The
    // transport below is captured as a plain pointer and has to outlive the handler.
    std::shared_ptr<HTTPDoer> doer = config.custom_http_doer;
    return [doer](const base::Context& ctx, const http::Request& request) {
      OutgoingRequest out{ctx, request, nullptr};
      return doer->Do(out);
    };
  }
  http::Transport* transport = config.http_client;
  return [transport](const base::Context& ctx, const http::Request& request) {
    http::Request r = request;
    // The POST body holds a credential, which a followed redirect could carry to another host. The
    // 3xx reply instead reaches the caller as a status other than 200.
    r.follow_redirects = false;  // a redirect of the token endpoint comes back unfollowed
    // Chosen at each call, when the config named no transport.
    http::Transport* t = transport ? transport : &http::DefaultTransport();
    return t->Send(ctx, r, nullptr);
  };
}

HttpHandler NewTokenHTTPClient() { return TokenRequestHandler(RequestConfig{}); }

base::Result<TokenReply> PostTokenRequest(const base::Context& ctx, const HttpHandler& handler,
                                          const std::string& url, std::string json_body,
                                          std::string_view user_agent_suffix, std::string_view beta,
                                          std::string_view send_prefix,
                                          std::string_view read_prefix) {
  // The caller's deadline still applies; this one keeps a stalled endpoint from hanging forever.
  auto bounded = ctx.WithTimeout(kTokenRequestTimeout);
  base::CancelOnExit guard(bounded.cancel);

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(json_body);
  request.has_body = true;
  request.headers.Set("Content-Type", "application/json");
  request.headers.Set("User-Agent",
                      fmt::format("{}/{} ({})", kSdkName, kSdkVersion, user_agent_suffix));
  request.headers.Set("quorvelid-beta", beta);
  auto response = handler(bounded.context, request);
  if (!response) return base::Fail(base::Error::Wrap(send_prefix, response.error()));
  TokenReply reply;
  reply.status = response->status;
  reply.request_id = std::string(response->headers.Get("Request-Id"));
  auto body = base::ReadUpTo(*response->body, kMaxTokenReplyBytes);
  // Closed before the outcome of the read is examined, so a failed read closes the body as well.
  response->body->Close();
  if (!body) return base::Fail(base::Error::Wrap(read_prefix, body.error()));
  reply.body = std::move(*body);
  return reply;
}

bool IsBearerOrAbsent(const std::string* token_type) {
  // Null stands for a missing member and passes; a member that is present but empty does not equal
  // "bearer" and fails.
  return token_type == nullptr || base::AsciiLower(*token_type) == "bearer";
}

}  // namespace kiv::sdk::auth
