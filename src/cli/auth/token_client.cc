/*
 * Posts authorization codes, refresh tokens and revocations to the OAuth token endpoint and turns
 * the replies into results. Each network call first has its base URL checked, then encodes a body
 * and hands it to Post, which returns status, request id and body as plain data. The exchange and
 * the refresh share TokenResult, which judges the status and decodes the JSON; revocation looks at
 * the status alone. Nothing is kept between calls, so storing the returned tokens is up to the
 * caller.
 */
#include "cli/auth/token_client.h"

#include <fmt/format.h>

#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/base/read_up_to.h>
#include <kiv/http/transport.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/auth/token_endpoint.h>

namespace kiv::cli::auth {
namespace {

// Bounds the read of a revoke reply, whose body is never looked at.
constexpr size_t kMaxRevokeReplyBytes = 4096;

// What is left of a response once its body stream has been closed; it owns its strings, so it can
// outlive the response.
struct Reply {
  int status = 0;
  std::string status_line;  // "200 OK"
  std::string request_id;
  std::string body;
};

// Sends one POST through a fresh token client within the 30-second bound; reads at most
// `max_body` bytes of the reply (0: the whole body).
base::Result<Reply> Post(const base::Context& ctx, const std::string& url, std::string body,
                         std::string_view content_type, std::string_view beta,
                         std::string_view read_prefix, size_t max_body = 0) {
  // The bound covers the body read as well as the send, because the guard lives until this
  // function returns.
  auto bounded = ctx.WithTimeout(sdk::auth::kTokenRequestTimeout);
  base::CancelOnExit guard(bounded.cancel);

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = std::move(body);
  request.has_body = true;
  request.headers.Set("Content-Type", content_type);
  // Of the callers here, only the refresh passes a beta value; an empty one leaves the header out
  // altogether.
  if (!beta.empty()) request.headers.Set("quorvelid-beta", beta);
  // Only a failed send returns here. A reply with an error status goes on as a Reply, and the
  // caller decides what that status means.
  KIV_ASSIGN_OR_RETURN(auto response, sdk::auth::NewTokenHTTPClient()(bounded.context, request));
  Reply reply;
  reply.status = response.status;
  reply.status_line = fmt::format("{} {}", response.status, response.status_text);
  reply.request_id = std::string(response.headers.Get("Request-Id"));
  // The result is held rather than returned at once, so that the body is closed on a failed read
  // too.
  base::Result<std::string> data = base::ReadUpTo(*response.body, max_body);
  response.body->Close();
  if (!data) return base::Fail(base::Error::Wrap(read_prefix, data.error()));
  reply.body = std::move(*data);
  return reply;
}

// Accepts status 200 alone, so even a 201 or 204 is an error. A 400 with body "bad" and request id
// r1 gives "token endpoint returned 400 Bad Request (request_id=r1): bad".
base::Result<TokenResponse> TokenResult(const Reply& reply, std::string_view parse_prefix) {
  if (reply.status != 200) {
    return base::Fail(fmt::format("token endpoint returned {} (request_id={}): {}",
                                  reply.status_line, reply.request_id,
                                  base::TrimSpace(reply.body)));
  }
  base::Result<TokenResponse> token = DecodeTokenResponse(reply.body);
  if (!token) return base::Fail(base::Error::Wrap(parse_prefix, token.error()));
  // Decoding accepts an object without a token, so {} and {"access_token":5} both get this far
  // with an empty string and are refused here.
  if (token->access_token.empty()) {
    return base::Fail(fmt::format(
        "token endpoint returned 200 with empty access_token (request_id={})", reply.request_id));
  }
  return token;
}

// Turns a value of another type, such as a number, into "" instead of an error, which keeps
// optional members from failing the whole decode.
std::string Text(json::View v) { return v.IsString() ? v.String() : ""; }

}  // namespace

// Fails only on invalid JSON or a root that is not an object; it does not check that any member is
// present. The strings are copied out because the document ends with this function.
base::Result<TokenResponse> DecodeTokenResponse(std::string_view body) {
  KIV_ASSIGN_OR_RETURN(json::Document doc, json::Document::ParseValid(std::string(body)));
  json::View root = doc.root();
  if (!root.IsObject()) return base::Fail("token response is not a JSON object");
  TokenResponse out;
  out.access_token = Text(root.Get("access_token"));
  out.refresh_token = Text(root.Get("refresh_token"));
  // A result of 0 can also mean that the reply gave no usable lifetime.
  out.expires_in = root.Get("expires_in").Int().value_or(0);
  out.token_type = Text(root.Get("token_type"));
  out.scope = Text(root.Get("scope"));
  out.organization_uuid = Text(root.Get("organization").Get("uuid"));
  out.organization_name = Text(root.Get("organization").Get("name"));
  out.account_uuid = Text(root.Get("account").Get("uuid"));
  out.account_email = Text(root.Get("account").Get("email_address"));
  out.workspace_id = Text(root.Get("workspace").Get("id"));
  out.workspace_name = Text(root.Get("workspace").Get("name"));
  return out;
}

base::Result<TokenResponse> ExchangeCode(const base::Context& ctx, std::string_view base_url,
                                         std::string_view client_id, std::string_view code,
                                         const std::function<void(std::string_view)>& debug,
                                         std::string_view verifier, std::string_view redirect_uri,
                                         std::string_view state) {
  // Must come before the request is sent, since the body carries the code and its verifier.
  KIV_RETURN_IF_ERROR(sdk::auth::RequireSecureTokenEndpoint(base_url));
  http::Values form;
  form.Set("client_id", client_id);
  form.Set("code", code);
  form.Set("code_verifier", verifier);
  form.Set("grant_type", "authorization_code");
  form.Set("redirect_uri", redirect_uri);
  form.Set("state", state);
  KIV_ASSIGN_OR_RETURN(
      Reply reply, Post(ctx, fmt::format("{}{}", base_url, sdk::auth::kTokenPath), form.Encode(),
                        "application/x-www-form-urlencoded", "", "read token response"));
  // Runs before the status is judged, so a refused exchange is reported too; a send or read that
  // failed has already returned. The line holds the URL, status and request id, not the code or
  // tokens.
  if (debug) {
    debug(fmt::format("[debug] token exchange POST {}{} -> {} (request_id={})\n", base_url,
                      sdk::auth::kTokenPath, reply.status_line, reply.request_id));
  }
  return TokenResult(reply, "parse token response");
}

// Sends JSON, unlike the form used for the code exchange. A reply without a new refresh token
// still succeeds, with refresh_token left empty, so a caller must check before replacing its
// stored one.
base::Result<TokenResponse> RefreshAccessToken(const base::Context& ctx, std::string_view base_url,
                                               std::string_view client_id,
                                               std::string_view refresh_token) {
  KIV_RETURN_IF_ERROR(sdk::auth::RequireSecureTokenEndpoint(base_url));
  // The literals have no quotes around the values, so AppendString must supply them: r1 and c1
  // give {"grant_type":"refresh_token","refresh_token":"r1","client_id":"c1"}.
  std::string body = "{\"grant_type\":\"refresh_token\",\"refresh_token\":";
  json::AppendString(body, refresh_token);
  body += ",\"client_id\":";
  json::AppendString(body, client_id);
  body += "}";
  KIV_ASSIGN_OR_RETURN(
      Reply reply, Post(ctx, fmt::format("{}{}", base_url, sdk::auth::kTokenPath), std::move(body),
                        "application/json", sdk::auth::kOAuthBeta, "read refresh response"));
  return TokenResult(reply, "parse refresh response");
}

// The hint is sent as given, without a check. A failure to read the reply fails the call even when
// the status was 2xx.
base::Status RevokeToken(const base::Context& ctx, std::string_view base_url,
                         std::string_view client_id, std::string_view token,
                         std::string_view hint) {
  KIV_RETURN_IF_ERROR(sdk::auth::RequireSecureTokenEndpoint(base_url));
  std::string body = "{\"token\":";
  json::AppendString(body, token);
  body += ",\"token_type_hint\":";
  json::AppendString(body, hint);
  body += ",\"client_id\":";
  json::AppendString(body, client_id);
  body += "}";
  KIV_ASSIGN_OR_RETURN(
      Reply reply,
      Post(ctx, fmt::format("{}{}/revoke", base_url, sdk::auth::kTokenPath), std::move(body),
           "application/json", "", "read revoke response", kMaxRevokeReplyBytes));
  if (reply.status < 200 || reply.status > 299) {
    return base::Fail(fmt::format("revoke endpoint returned HTTP {}", reply.status));
  }
  return {};
}

}  // namespace kiv::cli::auth
