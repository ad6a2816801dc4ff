/*
 * Trades an identity token for an access token at the token endpoint. A profile, the environment
 * variables and an option with a callback each fill an OIDCFederationConfig, from which
 * NewOIDCFederationCredentials makes a TokenProvider; all three end in the same Exchange. The
 * required settings are checked while the provider is built, but the identity token is asked for
 * anew at each exchange, so a token file replaced on disk is picked up by the next one. Only the
 * profile's provider also keeps its access token in a credentials file, read before an exchange
 * and rewritten after it.
 */
#include "kiv/sdk/auth/federation.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/sdk/auth/config_lock.h>
#include <kiv/sdk/auth/json_fields.h>
#include <kiv/sdk/credential.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::auth {
namespace {

class FileSource : public IdentityTokenProvider {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
  base::Result<std::string> GetIdentityToken(const base::Context&) const override {
    if (path_.empty()) return base::Fail("identity token file path is empty");
    auto text = base::ReadFile(path_);
    if (!text) {
      return base::Fail(base::Error::Wrap(
          fmt::format("failed to read identity token file {}", base::Quote(path_)), text.error()));
    }
    // A newline at the end of the file would otherwise be sent as part of the assertion. A file
    // that holds only white space counts as empty.
    std::string token(base::TrimSpace(*text));
    if (token.empty()) {
      return base::Fail(fmt::format("identity token file {} is empty", base::Quote(path_)));
    }
    return token;
  }

 private:
  std::string path_;
};

// Hands out the value exactly as given, without the trimming that FileSource does.
class ValueSource : public IdentityTokenProvider {
 public:
  explicit ValueSource(std::string token) : token_(std::move(token)) {}
  base::Result<std::string> GetIdentityToken(const base::Context&) const override {
    if (token_.empty()) return base::Fail("identity token value is empty");
    return token_;
  }

 private:
  std::string token_;
};

class FuncSource : public IdentityTokenProvider {
 public:
  explicit FuncSource(IdentityTokenFunc func) : func_(std::move(func)) {}
  base::Result<std::string> GetIdentityToken(const base::Context& ctx) const override {
    // An empty function becomes an ordinary error here instead of being called.
    if (!func_) return base::Fail("option: IdentityTokenFunc is nil");
    return func_(ctx);
  }

 private:
  IdentityTokenFunc func_;
};

std::string Hint401(const OIDCFederationConfig& c) {
  std::string hint = "Ensure your federation rule matches your identity token";
  // The advice about workspaces is of use only when the exchange named none, so it is left out
  // once workspace_id is set.
  if (c.workspace_id.empty()) {
    hint +=
        ". If your federation rule is scoped to multiple workspaces, set the "
        "QUORVELID_WORKSPACE_ID environment variable, the 'workspace_id' config key, or the "
        "WorkspaceID field on option.FederationOptions";
  }
  hint +=
      ". View your authentication events in the Workload identity page of Vorune Console "
      "for more details.";
  return hint;
}

base::Result<AccessToken> Exchange(const OIDCFederationConfig& c, const base::Context& ctx,
                                   const std::string& origin, const HttpHandler& handler) {
  // A base URL in the config takes the place of the calling client's origin. Trailing slashes are
  // dropped before kTokenPath is appended, so "host", "host/" and "host//" lead to the same
  // endpoint.
  std::string base = c.base_url.empty() ? origin : c.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Checked before the identity token is fetched: a refused endpoint costs no call to the identity
  // provider, and no token is sent to it.
  if (auto secure = RequireSecureTokenEndpoint(base); !secure) {
    return base::Fail(MarkLocalCredentialFailure(secure.error()));
  }
  // A config without a provider fails with the same text as a provider made from an empty
  // function.
  auto identity = c.identity_provider
                      ? c.identity_provider->GetIdentityToken(ctx)
                      : base::Result<std::string>(base::Fail("option: IdentityTokenFunc is nil"));
  if (!identity)
    return base::Fail(base::Error::Wrap("failed to get identity token", identity.error()));
  // A token of exactly kMaxIdentityTokenBytes passes; one byte more is refused before a request is
  // made.
  if (identity->size() > kMaxIdentityTokenBytes) {
    return base::Fail(fmt::format("identity token exceeds {}-byte limit (got {} bytes)",
                                  kMaxIdentityTokenBytes, identity->size()));
  }
  std::string body = "{";
  bool first = true;
  AppendStringMember(body, first, "grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer");
  AppendStringMember(body, first, "assertion", *identity);
  AppendStringMember(body, first, "federation_rule_id", c.federation_rule_id);
  AppendStringMember(body, first, "organization_id", c.organization_id);
  // Optional ids are left out of the body when empty, not sent as empty strings.
  if (!c.service_account_id.empty()) {
    AppendStringMember(body, first, "service_account_id", c.service_account_id);
  }
  if (!c.workspace_id.empty()) AppendStringMember(body, first, "workspace_id", c.workspace_id);
  body += '}';
  KIV_ASSIGN_OR_RETURN(
      auto reply,
      PostTokenRequest(ctx, handler, base + std::string(kTokenPath), std::move(body),
                       "oidc-federation", kFederationBeta, "token exchange request failed",
                       "failed to read token exchange response"));
  // Only 200 counts as success, so even a 201 or 204 ends as an OAuthTokenError. The hint about
  // the federation rule is added for 401 alone.
  if (reply.status != 200) {
    OAuthTokenError e = TokenReplyError(reply);
    e.workload_identity = true;
    if (reply.status == 401) e.hint = Hint401(c);
    return base::Fail(MakeOAuthTokenError(std::move(e)));
  }
  auto doc = ParseObject(reply.body);
  if (!doc)
    return base::Fail(base::Error::Wrap("failed to parse token exchange response", doc.error()));
  std::string access_token, token_type;
  std::optional<int64_t> expires_in;
  json::View root = doc->root();
  // Each read runs only if the one before it succeeded, so `parsed` ends up holding the first
  // failure.
  auto parsed = ReadString(root, "access_token", access_token);
  if (parsed) parsed = ReadString(root, "token_type", token_type);
  if (parsed) parsed = ReadInt(root, "expires_in", expires_in);
  if (!parsed)
    return base::Fail(base::Error::Wrap("failed to parse token exchange response", parsed.error()));
  if (access_token.empty()) return base::Fail("token exchange response missing access_token");
  // The pointer tells a missing type, passed as nullptr, from one that is present but empty; the
  // string alone could not.
  const bool has_type = Member(root, "token_type").IsString();
  if (!IsBearerOrAbsent(has_type ? &token_type : nullptr)) {
    return base::Fail(
        fmt::format("token exchange response: unsupported token_type {} (want Bearer)",
                    base::Quote(token_type)));
  }
  AccessToken token{access_token, std::nullopt};
  // The lifetime counts from the moment the reply is parsed: 3600 gives an expiry one hour from
  // now. The saturating addition keeps a huge value from overflowing the clock. Without expires_in
  // the expiry stays unset, and the profile's provider then does not store the token.
  if (expires_in)
    token.expires_at = base::AddSaturating(
        Clock::now(), base::SecondsToDuration(static_cast<double>(*expires_in)));
  return token;
}

base::Error Resolution(std::string message) {
  return MakeCredentialResolutionError(std::move(message), std::nullopt);
}

}  // namespace

std::shared_ptr<IdentityTokenProvider> IdentityTokenFile(std::string path) {
  return std::make_shared<FileSource>(std::move(path));
}
std::shared_ptr<IdentityTokenProvider> IdentityTokenValue(std::string token) {
  return std::make_shared<ValueSource>(std::move(token));
}
std::shared_ptr<IdentityTokenProvider> IdentityTokenFromFunc(IdentityTokenFunc func) {
  return std::make_shared<FuncSource>(std::move(func));
}

// The config moves into the closure, so the provider holds its own share of the identity source
// and does not depend on the caller's objects.
TokenProvider NewOIDCFederationCredentials(OIDCFederationConfig config) {
  return [config = std::move(config)](const base::Context& ctx, const std::string& origin,
                                      const HttpHandler& handler) {
    return Exchange(config, ctx, origin, handler);
  };
}

// The file wins when both variables are set. With neither set the result is nullptr, which
// LoadOIDCFederationProfile reports as an error; EnvCredentials calls this only after it has seen
// a non-empty variable.
std::shared_ptr<IdentityTokenProvider> IdentityProviderFromEnv(const base::Environment& env) {
  if (auto path = env.Get("QUORVELID_IDENTITY_TOKEN_FILE")) return IdentityTokenFile(*path);
  if (auto token = env.Get("QUORVELID_IDENTITY_TOKEN")) return IdentityTokenValue(*token);
  return nullptr;
}

// Requires profile.authentication to be set, which ResolveCredentials checks. Validates the
// profile first, then returns a provider that puts the credentials file in front of the exchange.
base::Result<CredentialsResult> LoadOIDCFederationProfile(const Config& profile,
                                                          const base::Environment& env) {
  const AuthenticationInfo& auth = *profile.authentication;
  if (!auth.oidc_federation) {
    return base::Fail(Resolution("oidc_federation config missing oidc_federation sub-object"));
  }
  const OIDCFederation& f = *auth.oidc_federation;
  if (f.federation_rule_id.empty() || profile.organization_id.empty()) {
    return base::Fail(
        Resolution("oidc_federation config missing federation_rule_id or organization_id"));
  }
  std::shared_ptr<IdentityTokenProvider> identity;
  // An identity token named in the profile is final: if its source or path is unusable the load
  // fails, and the environment is not tried in its place.
  if (f.identity_token) {
    if (f.identity_token->source != "file") {
      return base::Fail(Resolution(
          fmt::format("oidc_federation identity_token.source {} is not supported (only {})",
                      base::Quote(f.identity_token->source), base::Quote("file"))));
    }
    if (f.identity_token->path.empty()) {
      return base::Fail(Resolution(
          fmt::format("oidc_federation identity_token.source {} requires a non-empty path",
                      base::Quote("file"))));
    }
    identity = IdentityTokenFile(f.identity_token->path);
  } else {
    identity = IdentityProviderFromEnv(env);
    if (!identity) {
      return base::Fail(Resolution(fmt::format(
          "oidc_federation config requires identity_token with source {}, or {} / {} environment "
          "variable",
          base::Quote("file"), "QUORVELID_IDENTITY_TOKEN_FILE", "QUORVELID_IDENTITY_TOKEN")));
    }
  }
  // The fields are filled by position and most are strings, so two swapped ids would still
  // compile. The last one sends the exchange to the profile's base URL; the other two callers
  // leave it empty and follow the client's origin.
  TokenProvider exchange =
      NewOIDCFederationCredentials({identity, f.federation_rule_id, profile.organization_id,
                                    f.service_account_id, profile.workspace_id, profile.base_url});
  const std::string path = auth.credentials_path;
  // May be empty, in which case RewriteCredentials writes the file without taking a lock.
  const std::string config_dir = DefaultDir(env);
  CredentialsResult result;
  result.base_url = profile.base_url;
  // Captures copies because the provider runs later, when the `profile` and `env` references may
  // no longer be valid.
  result.provider = [exchange, config_dir, path](
                        const base::Context& ctx, const std::string& origin,
                        const HttpHandler& handler) -> base::Result<AccessToken> {
    // A forced refresh skips the file, which may hold the very token that is to be replaced. The
    // new token is still written below.
    if (!IsForceRefresh(ctx)) {
      auto cached = ReadCredentialsFile(path);
      if (cached) {
        if (auto fresh = FreshAccessToken(*cached)) return *fresh;
      } else if (!base::IsNotExist(cached.error())) {
        // A missing file is normal before the first exchange and stays silent. Other read failures
        // only warn, and the exchange goes ahead; the path in the key keeps the warnings of
        // different files apart.
        AuthWarnOnce("workload-cache-read:" + path,
                     fmt::format("failed to read workload-identity token cache {}: {} (continuing "
                                 "with fresh exchange)",
                                 base::Quote(path), cached.error().message()));
      }
    }
    auto token = exchange(ctx, origin, handler);
    if (!token) return token;
    // A token without an expiry is not stored, since a later read could not tell how long it is
    // good for. Nor is one obtained while the context overrides the base URL, so it cannot reach
    // later calls through the file.
    if (token->expires_at && OverriddenBaseURL(ctx).empty()) {
      Credentials file;
      file.access_token = token->token;
      // Saved as whole seconds since the epoch. The cast cuts the fraction, so 1700000000.9
      // becomes 1700000000 and the file does not claim a longer life than the token has.
      file.expires_at =
          std::chrono::duration_cast<std::chrono::seconds>(token->expires_at->time_since_epoch())
              .count();
      // Needed only as the in-out argument. The change assigns the whole record, so nothing of the
      // file's earlier content is carried over.
      Credentials written;
      if (auto w =
              RewriteCredentials(config_dir, path, written, [&file](Credentials& c) { c = file; });
          !w) {
        // A failed write costs no more than another exchange later; the token in hand is still
        // returned.
        AuthWarnOnce("workload-cache-write:" + path,
                     fmt::format("failed to write workload-identity token cache {}: {}",
                                 base::Quote(path), w.error().message()));
      }
    }
    return token;
  };
  return result;
}

EnvFederation EnvCredentials(const base::Environment& env) {
  auto rule = env.Get("QUORVELID_FEDERATION_RULE_ID");
  auto org = env.Get("QUORVELID_ORGANIZATION_ID");
  auto file = env.Get("QUORVELID_IDENTITY_TOKEN_FILE");
  auto value = env.Get("QUORVELID_IDENTITY_TOKEN");
  // An identity variable that is set but empty counts as missing.
  const bool identity = (file && !file->empty()) || (value && !value->empty());
  EnvFederation out;
  // With none of the settings present `out` goes back untouched, so that an unused source is not
  // reported as a partial one.
  if (!rule && !org && !identity) return out;
  if (rule && org && identity) {
    CredentialsResult r;
    r.provider = NewOIDCFederationCredentials({IdentityProviderFromEnv(env), *rule, *org,
                                               env.Value("QUORVELID_SERVICE_ACCOUNT_ID"),
                                               env.Value("QUORVELID_WORKSPACE_ID"), ""});
    out.result = std::move(r);
    return out;
  }
  std::vector<std::string> missing;
  if (!rule) missing.push_back("QUORVELID_FEDERATION_RULE_ID");
  if (!org) missing.push_back("QUORVELID_ORGANIZATION_ID");
  if (!identity) missing.push_back("QUORVELID_IDENTITY_TOKEN_FILE (or QUORVELID_IDENTITY_TOKEN)");
  out.state = CredentialSourceState::kPartial;
  out.detail = "partial configuration, missing: ";
  // With only the rule id set the detail reads "partial configuration, missing:
  // QUORVELID_ORGANIZATION_ID, QUORVELID_IDENTITY_TOKEN_FILE (or QUORVELID_IDENTITY_TOKEN)".
  for (size_t i = 0; i < missing.size(); ++i) out.detail += (i ? ", " : "") + missing[i];
  return out;
}

// The return type has no room for a failure, so a missing argument yields an ErrorOption that
// carries the message. The function is tested before it is moved into its provider.
RequestOption WithFederationTokenProvider(IdentityTokenFunc func, FederationOptions options) {
  if (!func)
    return ErrorOption(base::Error("option: WithFederationTokenProvider: provider is nil"));
  if (options.federation_rule_id.empty()) {
    return ErrorOption(
        base::Error("option: WithFederationTokenProvider: FederationRuleID is required"));
  }
  if (options.organization_id.empty()) {
    return ErrorOption(
        base::Error("option: WithFederationTokenProvider: OrganizationID is required"));
  }
  RequestOption middleware = WithAuthMiddleware(NewOIDCFederationCredentials(
      {IdentityTokenFromFunc(std::move(func)), options.federation_rule_id, options.organization_id,
       options.service_account_id, options.workspace_id, ""}));
  return RequestOption::Credential("WithFederationTokenProvider", nullptr,
                                   [middleware](RequestConfig& c) { return middleware.Apply(c); });
}

}  // namespace kiv::sdk::auth
