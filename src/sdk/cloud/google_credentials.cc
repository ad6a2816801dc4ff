#include "sdk/cloud/google_credentials.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/duration.h"
#include "base/env.h"
#include "base/files.h"
#include "base/lexical_path.h"
#include "base/quote.h"
#include "http/transport.h"
#include "http/url.h"
#include "json/base64.h"
#include "sdk/auth/json_fields.h"
#include "sdk/auth/token_endpoint.h"
#include "sdk/cloud/credential_fetch.h"
#include "sdk/cloud/google_external.h"
#include "sdk/cloud/libcrypto.h"
#include "sdk/credential.h"

namespace kiv::sdk::cloud::google {
namespace {

using Clock = std::chrono::system_clock;

}  // namespace

base::Result<OAuthToken> PostTokenForm(const base::Context& ctx, const std::string& token_uri,
                                       const http::Values& form) {
  // The form carries a signed assertion or a refresh secret: never over plain http.
  if (auto s = auth::RequireSecureTokenEndpoint(token_uri); !s) {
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
  auto s = auth::ReadString(root, "access_token", token.access_token);
  if (s) s = auth::ReadString(root, "token_type", token.token_type);
  if (s) s = auth::ReadInt(root, "expires_in", expires_in);
  if (!s) return base::Fail(base::Error::Wrap("oauth2: cannot parse token response", s.error()));
  if (token.access_token.empty()) return base::Fail("oauth2: server response missing access_token");
  if (expires_in && *expires_in > 0) token.expiry = ExpiryAfter(*expires_in);
  return token;
}

namespace {

class ServiceAccountSource : public TokenSource {
 public:
  ServiceAccountSource(std::string email, std::string key, std::string key_id, std::string scope,
                       std::string token_uri)
      : email_(std::move(email)),
        key_(std::move(key)),
        key_id_(std::move(key_id)),
        scope_(std::move(scope)),
        token_uri_(std::move(token_uri)) {}

  base::Result<OAuthToken> Token(const base::Context& ctx) override {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    KIV_ASSIGN_OR_RETURN(auto assertion,
                         ServiceAccountAssertion(email_, key_, key_id_, scope_, token_uri_, now));
    http::Values form;
    form.Set("grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
    form.Set("assertion", assertion);
    return PostTokenForm(ctx, token_uri_, form);
  }

 private:
  std::string email_, key_, key_id_, scope_, token_uri_;
};

class AuthorizedUserSource : public TokenSource {
 public:
  AuthorizedUserSource(std::string client_id, std::string client_secret, std::string refresh_token,
                       std::string token_uri)
      : client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)),
        token_uri_(std::move(token_uri)) {}

  base::Result<OAuthToken> Token(const base::Context& ctx) override {
    http::Values form;
    form.Set("client_id", client_id_);
    form.Set("client_secret", client_secret_);
    form.Set("grant_type", "refresh_token");
    form.Set("refresh_token", refresh_token_);
    return PostTokenForm(ctx, token_uri_, form);
  }

 private:
  std::string client_id_, client_secret_, refresh_token_, token_uri_;
};

}  // namespace

std::string OAuthToken::AuthorizationValue() const {
  std::string type = token_type.empty() ? "Bearer" : token_type;
  // OAuth 2 token types are case-insensitive; the header wants the canonical spellings.
  if (base::AsciiLower(type) == "bearer") type = "Bearer";
  return type + " " + access_token;
}

base::Result<OAuthToken> ReuseTokenSource::Token(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  const Clock::time_point now = now_ ? now_() : Clock::now();
  if (token_ &&
      (!token_->expiry || *token_->expiry > base::AddSaturating(now, std::chrono::seconds(10)))) {
    return *token_;
  }
  auto fresh = base_->Token(ctx);
  if (!fresh) return fresh;
  token_ = *fresh;
  return fresh;
}

Clock::time_point ExpiryAfter(int64_t seconds) {
  return base::AddSaturating(Clock::now(), base::SecondsToDuration(static_cast<double>(seconds)));
}

std::string Base64Url(std::string_view bytes) {
  std::string s = json::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

base::Result<std::string> ServiceAccountAssertion(const std::string& email,
                                                  const std::string& private_key,
                                                  const std::string& key_id,
                                                  const std::string& scope,
                                                  const std::string& audience, int64_t now) {
  std::string header = "{";
  bool first = true;
  auth::AppendStringMember(header, first, "alg", "RS256");
  auth::AppendStringMember(header, first, "typ", "JWT");
  if (!key_id.empty()) auth::AppendStringMember(header, first, "kid", key_id);
  header += "}";
  std::string claims = "{";
  first = true;
  auth::AppendStringMember(claims, first, "iss", email);
  auth::AppendStringMember(claims, first, "scope", scope);
  auth::AppendStringMember(claims, first, "aud", audience);
  auth::AppendRawMember(claims, first, "exp", std::to_string(now + 3600));
  auth::AppendRawMember(claims, first, "iat", std::to_string(now));
  claims += "}";
  std::string signing_input = Base64Url(header) + "." + Base64Url(claims);
  KIV_ASSIGN_OR_RETURN(auto signature, SignRs256(private_key, signing_input));
  return signing_input + "." + Base64Url(signature);
}

base::Result<DefaultCredentials> CredentialsFromJSON(std::string_view text,
                                                     std::string_view scope) {
  auto doc = auth::ParseObject(text);
  if (!doc) return base::Fail(base::Error::Wrap("google: invalid credentials file", doc.error()));
  json::View root = doc->root();
  auto field = [&](std::string_view key) {
    std::string v;
    (void)auth::ReadString(root, key, v);
    return v;
  };
  std::string token_uri = field("token_uri");
  if (token_uri.empty()) token_uri = std::string(kDefaultTokenURI);
  const std::string type = field("type");
  DefaultCredentials out;
  if (type == "service_account") {
    if (field("client_email").empty() || field("private_key").empty()) {
      return base::Fail("google: service account credentials lack client_email or private_key");
    }
    out.token_source = std::make_shared<ServiceAccountSource>(
        field("client_email"), field("private_key"), field("private_key_id"), std::string(scope),
        token_uri);
    out.project_id = field("project_id");
  } else if (type == "external_account") {
    return ExternalAccountCredentials(root, scope);
  } else if (type == "impersonated_service_account") {
    return ImpersonatedCredentials(root, scope);
  } else if (type == "authorized_user") {
    if (field("refresh_token").empty()) {
      return base::Fail("google: authorized user credentials lack refresh_token");
    }
    out.token_source = std::make_shared<AuthorizedUserSource>(
        field("client_id"), field("client_secret"), field("refresh_token"), token_uri);
    out.project_id = field("quota_project_id");
  } else {
    return base::Fail(fmt::format("google: unsupported credentials type {}", base::Quote(type)));
  }
  return out;
}

base::Result<DefaultCredentials> FindDefaultCredentials(std::string_view scope) {
  std::string path = base::GetEnv("GOOGLE_APPLICATION_CREDENTIALS").value_or("");
  const bool named = !path.empty();
  if (!named) {
    // gcloud keeps its files under CLOUDSDK_CONFIG when that is set.
    std::string dir = base::GetEnv("CLOUDSDK_CONFIG").value_or("");
    if (dir.empty()) {
      if (auto home = base::HomeDir()) dir = base::path::Join({*home, ".config", "gcloud"});
    }
    if (!dir.empty()) path = base::path::Join({dir, "application_default_credentials.json"});
  }
  auto text = path.empty() ? base::Result<std::string>(base::Fail("no home directory"))
                           : base::ReadFile(path);
  if (text) return CredentialsFromJSON(*text, scope);
  // A file named outright must be there; only the well-known one may be absent.
  if (named || (!path.empty() && !base::IsNotExist(text.error()))) {
    return base::Fail(base::Error::WithCause(
        fmt::format("google: could not find default credentials: {}", text.error().message()),
        text.error()));
  }
  auto metadata = MetadataServerCredentials(scope);
  if (!metadata) {
    return base::Fail(fmt::format(
        "google: could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, "
        "{} does not exist, and {}",
        path.empty() ? "the well-known file" : path, metadata.error().message()));
  }
  return metadata;
}

}  // namespace kiv::sdk::cloud::google
