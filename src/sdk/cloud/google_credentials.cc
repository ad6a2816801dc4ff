/*
 * Turns Google credentials JSON into a token source and a project id, and looks for that JSON in
 * the usual places. FindDefaultCredentials picks a file or falls back to the metadata server;
 * CredentialsFromJSON dispatches on the file's "type" and builds a source here or hands the parsed
 * object on. An impersonated file comes back through CredentialsFromJSON for its inner
 * credentials. Building a source from a file sends no request, so a missing member is reported at
 * once, while a refused grant shows up when Token is called. The sources defined here hold no
 * token between calls.
 */
#include "kiv/sdk/cloud/google_credentials.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/http/url.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/cloud/google_external.h>
#include <kiv/sdk/cloud/libcrypto.h>

namespace kiv::sdk::cloud::google {
namespace {

using Clock = std::chrono::system_clock;

// Signs a new assertion on each Token call and trades it for an access token, so the private key
// stays in memory as long as the source does.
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
    // JWT times are whole seconds since the Unix epoch; the cast drops the fraction, so "iat" does
    // not run ahead of this clock.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    // token_uri_ serves both as the assertion's audience and as the address it is posted to. The
    // two must stay the same string, since the endpoint checks that the assertion was meant for
    // it.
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

// Trades a stored refresh token for an access token. No scope is sent, so the token carries what
// the refresh token was granted, whatever scope the caller gave CredentialsFromJSON.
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

// Gets a token from the inner source, then uses it as the bearer for GenerateAccessToken.
// ImpersonatedCredentials fills the fields after construction; source must be set before Token
// runs, which dereferences it directly.
class ImpersonatedSource : public TokenSource {
 public:
  std::shared_ptr<TokenSource> source;
  std::string url, scope;
  std::vector<std::string> delegates;

  base::Result<OAuthToken> Token(const base::Context& ctx) override {
    KIV_ASSIGN_OR_RETURN(auto t, source->Token(ctx));
    return GenerateAccessToken(ctx, url, t.access_token, delegates, scope, 3600);
  }
};

}  // namespace

// Encodes as standard base64, then moves to the URL alphabet that JWTs use and drops the padding.
// The bytes FB FF encode to "+/8=", which becomes "-_8".
std::string Base64Url(std::string_view bytes) {
  std::string s = json::Base64Encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

// Returns header.claims.signature. The signature covers the encoded text, so one signing_input
// string is both signed and sent; building it a second time with different member order or spacing
// would not match.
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
  // Starts again for the second object, whose opening member must have no comma before it.
  first = true;
  auth::AppendStringMember(claims, first, "iss", email);
  auth::AppendStringMember(claims, first, "scope", scope);
  auth::AppendStringMember(claims, first, "aud", audience);
  // Written raw because JWT times are JSON numbers, not strings. With now = 1700000000, "exp" is
  // 1700003600, one hour on.
  auth::AppendRawMember(claims, first, "exp", std::to_string(now + 3600));
  auth::AppendRawMember(claims, first, "iat", std::to_string(now));
  claims += "}";
  std::string signing_input = Base64Url(header) + "." + Base64Url(claims);
  KIV_ASSIGN_OR_RETURN(auto signature, SignRs256(private_key, signing_input));
  return signing_input + "." + Base64Url(signature);
}

base::Result<DefaultCredentials> CredentialsFromJSON(std::string_view text, std::string_view scope,
                                                     const base::Environment& env) {
  auto doc = auth::ParseObject(text);
  if (!doc) return base::Fail(base::Error::Wrap("google: invalid credentials file", doc.error()));
  json::View root = doc->root();
  // The read's status is dropped, so an unreadable member is not reported here; the branches below
  // test the members they require for emptiness.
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
    // This branch and the next return directly, since the functions they call set the project id
    // themselves. root points into doc, which ends with this call, so they must copy whatever the
    // source keeps.
    return ExternalAccountCredentials(root, scope, env);
  } else if (type == "impersonated_service_account") {
    return ImpersonatedCredentials(root, scope, env);
  } else if (type == "authorized_user") {
    if (field("refresh_token").empty()) {
      return base::Fail("google: authorized user credentials lack refresh_token");
    }
    out.token_source = std::make_shared<AuthorizedUserSource>(
        field("client_id"), field("client_secret"), field("refresh_token"), token_uri);
    out.project_id = field("quota_project_id");
  } else {
    // A file with no "type" also ends here, reported with an empty quoted name.
    return base::Fail(fmt::format("google: unsupported credentials type {}", base::Quote(type)));
  }
  return out;
}

base::Result<DefaultCredentials> ImpersonatedCredentials(json::View file, std::string_view scope,
                                                         const base::Environment& env) {
  json::View inner = auth::Member(file, "source_credentials");
  if (!inner.IsObject()) {
    return base::Fail("google: impersonated_service_account credentials lack source_credentials");
  }
  // The inner file may be of any type CredentialsFromJSON accepts, another impersonated one
  // included. Its token is used to call the impersonation endpoint, so it gets the cloud-platform
  // scope; the caller's scope applies to the final token.
  KIV_ASSIGN_OR_RETURN(auto base_credentials,
                       CredentialsFromJSON(inner.RawJSON(), kCloudPlatformScope, env));
  auto source = std::make_shared<ImpersonatedSource>();
  source->source = base_credentials.token_source;
  source->url = Field(file, "service_account_impersonation_url");
  source->scope = std::string(scope);
  if (source->url.empty()) {
    return base::Fail(
        "google: impersonated_service_account credentials lack service_account_impersonation_url");
  }
  for (json::View d : auth::Member(file, "delegates")) source->delegates.push_back(d.String());
  DefaultCredentials out;
  out.project_id = Field(file, "quota_project_id");
  // The outer file's quota project wins; without one, the project found with the inner credentials
  // is used.
  if (out.project_id.empty()) out.project_id = base_credentials.project_id;
  out.token_source = std::move(source);
  return out;
}

base::Result<DefaultCredentials> FindDefaultCredentials(std::string_view scope,
                                                        const base::Environment& env) {
  std::string path = env.Value("GOOGLE_APPLICATION_CREDENTIALS");
  const bool named = !path.empty();
  if (!named) {
    // gcloud keeps its files under CLOUDSDK_CONFIG when that is set.
    std::string dir = env.Value("CLOUDSDK_CONFIG");
    if (dir.empty()) {
      // With no home directory dir stays empty, and so does path, which leads on to the metadata
      // server.
      if (auto home = base::HomeDir(env)) dir = base::path::Join({*home, ".config", "gcloud"});
    }
    if (!dir.empty()) path = base::path::Join({dir, "application_default_credentials.json"});
  }
  // An empty path gets a made-up failure instead of a read. The !path.empty() test below keeps
  // that failure from being taken for an unreadable file.
  auto text = path.empty() ? base::Result<std::string>(base::Fail("no home directory"))
                           : base::ReadFile(path);
  // A file that was read settles the search: if its contents are bad, that error is returned and
  // the metadata server is not tried.
  if (text) return CredentialsFromJSON(*text, scope, env);
  // A file named outright must be there; only the well-known one may be absent.
  if (named || (!path.empty() && !base::IsNotExist(text.error()))) {
    return base::Fail(base::Error::WithCause(
        fmt::format("google: could not find default credentials: {}", text.error().message()),
        text.error()));
  }
  auto metadata = MetadataServerCredentials(scope, env);
  if (!metadata) {
    return base::Fail(fmt::format(
        "google: could not find default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, "
        "{} does not exist, and {}",
        path.empty() ? "the well-known file" : path, metadata.error().message()));
  }
  return metadata;
}

}  // namespace kiv::sdk::cloud::google
