/*
 * Turns a form posted to an OAuth 2 token endpoint into an OAuthToken and keeps such a token for
 * reuse. PostTokenForm checks the endpoint, sends the form and reads the JSON reply, with
 * ExpiryAfter turning the reply's lifetime into a point in time. ReuseTokenSource compares that
 * point with its clock to choose between the token it holds and a new one from its base source.
 */
#include "kiv/sdk/cloud/google_oauth.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/auth/token_endpoint.h>
#include <kiv/sdk/cloud/credential_fetch.h>
#include <kiv/sdk/credential.h>

namespace kiv::sdk::cloud::google {
namespace {

using Clock = std::chrono::system_clock;

}  // namespace

base::Result<OAuthToken> PostTokenForm(const base::Context& ctx, const std::string& token_uri,
                                       const http::Values& form) {
  // The form carries a signed assertion or a refresh secret: never over plain http.
  if (auto s = auth::RequireSecureTokenEndpoint(token_uri); !s) {
    // The mark tells this refusal, made before any request is sent, apart from a failed exchange.
    return base::Fail(MarkLocalCredentialFailure(s.error()));
  }
  http::Request request = CredentialRequest("POST", token_uri, form.Encode());
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  constexpr std::string_view kFailed = "oauth2: cannot fetch token";
  auto reply = FetchCredentialReply(ctx, request, auth::kTokenRequestTimeout, kFailed);
  if (!reply) return base::Fail(CredentialFetchError(kFailed, reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(fmt::format("{}: {}\nResponse: {}", kFailed, reply->status,
                                  auth::RedactOAuthErrorBody(reply->body)));
  }
  auto doc = auth::ParseObject(reply->body);
  if (!doc)
    return base::Fail(base::Error::Wrap("oauth2: cannot parse token response", doc.error()));
  OAuthToken token;
  std::optional<int64_t> expires_in;
  json::View root = doc->root();
  // The reads are chained: after the first failure the later ones are skipped and `s` keeps that
  // error.
  auto s = auth::ReadString(root, "access_token", token.access_token);
  if (s) s = auth::ReadString(root, "token_type", token.token_type);
  if (s) s = auth::ReadInt(root, "expires_in", expires_in);
  if (!s) return base::Fail(base::Error::Wrap("oauth2: cannot parse token response", s.error()));
  if (token.access_token.empty()) return base::Fail("oauth2: server response missing access_token");
  // A lifetime that is absent, zero or negative leaves `expiry` unset, and ReuseTokenSource::Token
  // reuses such a token without a time limit.
  if (expires_in && *expires_in > 0) token.expiry = ExpiryAfter(*expires_in);
  return token;
}

std::string OAuthToken::AuthorizationValue() const {
  std::string type = token_type.empty() ? "Bearer" : token_type;
  // OAuth 2 token types are case-insensitive; the header wants the canonical spellings.
  if (base::AsciiLower(type) == "bearer") type = "Bearer";
  return type + " " + access_token;
}

base::Result<OAuthToken> ReuseTokenSource::Token(const base::Context& ctx) {
  // The lock is held across the fetch too, so callers that find the token stale wait for one fetch
  // and then share its result.
  std::lock_guard lock(mu_);
  const Clock::time_point now = now_ ? now_() : Clock::now();
  // The comparison is strict: with an expiry of 12:00:00, a call at 11:59:49 gets the held token
  // and one at 11:59:50 fetches.
  if (token_ &&
      (!token_->expiry || *token_->expiry > base::AddSaturating(now, std::chrono::seconds(10)))) {
    return *token_;
  }
  auto fresh = base_->Token(ctx);
  // A failed fetch leaves `token_` as it was, so the next call tries again.
  if (!fresh) return fresh;
  token_ = *fresh;
  return fresh;
}

Clock::time_point ExpiryAfter(int64_t seconds) {
  return base::AddSaturating(Clock::now(), base::SecondsToDuration(static_cast<double>(seconds)));
}

std::string Field(json::View object, std::string_view key) {
  std::string v;
  (void)auth::ReadString(object, key, v);
  return v;
}

}  // namespace kiv::sdk::cloud::google
