/*
 * Chooses the credential for a client whose caller gave none and turns it into a RequestOption.
 * EnvironmentCredential walks the sources in a fixed order and stops at the first that applies.
 * Errors met on the way are not returned from it: they are held in a middleware, so the client can
 * still be built and the error comes out when a request is sent. The middlewares written here step
 * aside for a request that already has an Authorization or X-Api-Key header. A profile is resolved
 * once, into state that the copies of its option share.
 */
#include "kiv/sdk/auth/environment.h"

#include <fmt/format.h>

#include <mutex>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/warn_once.h>
#include <kiv/sdk/credential.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::auth {
namespace {

bool HasExplicitCredential(const http::Request& request) {
  return request.headers.Has("Authorization") || request.headers.Has("X-Api-Key");
}

// What one profile option resolves to, once, and its token caches.
struct ProfileState {
  Config profile;
  std::once_flag once;
  std::optional<base::Result<CredentialsResult>> resolved;
  TokenCacheMap caches;
};

// Splits a profile in two: `settings` applies the base URL and the workspace header, `credential`
// adds the middleware that obtains the token. The state sits behind a shared_ptr because a
// std::once_flag can be neither copied nor moved, while the lambdas that use it must be copyable.
RequestOption ProfileOption(std::string name, Config profile) {
  auto state = std::make_shared<ProfileState>();
  state->profile = profile;
  auto settings = [profile](RequestConfig& c) -> base::Status {
    // A base URL that is already set on the config wins over the profile's.
    if (!profile.base_url.empty() && !c.base_url) {
      KIV_RETURN_IF_ERROR(option::WithBaseURL(profile.base_url).Apply(c));
    }
    // A federation profile sends its workspace in the body of the token exchange instead, see
    // LoadOIDCFederationProfile, so it gets no header.
    const bool federated =
        profile.authentication && profile.authentication->type == kOIDCFederation;
    if (!profile.workspace_id.empty() && !federated) {
      c.request.headers.Set("quorvelid-workspace-id", profile.workspace_id);
    }
    return {};
  };
  auto credential = [state](RequestConfig& c) -> base::Status {
    c.middlewares.push_back(
        [state](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
          if (HasExplicitCredential(r.http)) return next(r);
          // The profile is resolved on the first call, in the environment of its client.
          std::call_once(state->once, [&] {
            static const base::Environment kNone;
            state->resolved =
                ResolveCredentials(state->profile, r.config != nullptr ? r.config->env() : kNone);
          });
          // The outcome is kept whether it is good or bad: a profile that failed to resolve fails
          // later requests with the same error and is not read again.
          const auto& resolved = *state->resolved;
          if (!resolved) return base::Fail(resolved.error());
          if (r.config == nullptr)
            return base::Fail("cannot resolve credentials: client base URL is not set");
          // The cache is looked up on each send with the config of the client at hand, while the
          // provider comes from the one shared resolution.
          auto cache = state->caches.For(*r.config, resolved->provider);
          return NewMiddleware(cache)(r, next);
        });
    return {};
  };
  return RequestOption::Credential(std::move(name), settings, credential);
}

// A middleware that fails every request without an explicit credential header.
RequestOption::Func FailWithoutCredential(base::Error error) {
  return [error](RequestConfig& c) -> base::Status {
    c.middlewares.push_back(
        [error](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
          if (HasExplicitCredential(r.http)) return next(r);
          return base::Fail(error);
        });
    return {};
  };
}

// A profile named by QUORVELID_PROFILE that does not load ends the chain: requests fail with this
// error and no later source is tried. The load error stays attached as the cause.
RequestOption ExplicitProfileErrorOption(const std::string& name, const base::Error& load_error) {
  base::Error error = MarkLocalCredentialFailure(base::Error::WithCause(
      fmt::format("QUORVELID_PROFILE={}: {}", base::Quote(name), load_error.message()),
      load_error));
  return RequestOption::Credential("WithProfile", nullptr, FailWithoutCredential(error));
}

RequestOption NoCredentialsSentinel(std::vector<CredentialSourceStatus> sources) {
  auto payload = std::make_shared<NoCredentialsError>();
  payload->sources = sources;
  base::Error error =
      MarkLocalCredentialFailure(base::Error(NoCredentialsErrorText(sources), payload));
  return RequestOption::FromFunc([error](RequestConfig& c) -> base::Status {
    c.middlewares.push_back(
        [error](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
          // Decided at send time, after every option has been applied.
          const RequestConfig* config = r.config;
          // This lambda is itself one entry of `middlewares`, so a size of 2 or more means that
          // another option added its own; the request is then passed on instead of being failed
          // here.
          if (config != nullptr && (!config->api_key.empty() || !config->auth_token.empty() ||
                                    config->middlewares.size() > 1)) {
            return next(r);
          }
          if (HasExplicitCredential(r.http)) return next(r);
          return base::Fail(error);
        });
    return {};
  });
}

}  // namespace

base::Error ErrNoCredentials() {
  return base::Error("no Quorvelid credentials found", std::make_shared<NoCredentialsError>());
}

bool IsNoCredentials(const base::Error& error) { return error.Is<NoCredentialsError>(); }

std::string NoCredentialsErrorText(const std::vector<CredentialSourceStatus>& sources) {
  std::string text = "no Quorvelid credentials found. The SDK tried these sources in order:";
  for (size_t i = 0; i < sources.size(); ++i) {
    const CredentialSourceStatus& s = sources[i];
    std::string state;
    switch (s.state) {
      case CredentialSourceState::kNotFound:
        state = s.detail.empty() ? "not found" : "not found (" + s.detail + ")";
        break;
      case CredentialSourceState::kLoadFailed:
        state = "load failed: " + s.detail;
        break;
      case CredentialSourceState::kPartial:
        // The detail stands alone because EnvCredentials already words it as "partial
        // configuration, missing: ...".
        state = s.detail;
        break;
      case CredentialSourceState::kNotSet:
        state = "not set";
        break;
    }
    // Numbers start at 1 and follow the order of the vector: a first source in state kNotSet reads
    // "  1. QUORVELID_API_KEY env var: not set".
    text += fmt::format("\n  {}. {}: {}", i + 1, s.name, state);
  }
  text +=
      "\nTo fix:"
      "\n  - run `kiv auth login` to interactively authenticate, or"
      "\n  - set QUORVELID_API_KEY, or"
      "\n  - configure workload identity federation with QUORVELID_FEDERATION_RULE_ID, "
      "QUORVELID_ORGANIZATION_ID, and QUORVELID_IDENTITY_TOKEN_FILE";
  return text;
}

RequestOption WithConfig(Config profile) { return ProfileOption("WithConfig", std::move(profile)); }
RequestOption WithConfigQuiet(Config profile) {
  return ProfileOption("WithConfigQuiet", std::move(profile));
}

base::Result<CredentialsResult> ResolveCredentials(const Config& profile,
                                                   const base::Environment& env) {
  // The loader of federation profiles dereferences `authentication` without a test of its own, so
  // this check has to come first.
  if (!profile.authentication) {
    return base::Fail(
        MakeCredentialResolutionError("config is missing authentication", std::nullopt));
  }
  const std::string& type = profile.authentication->type;
  if (type == kUserOAuth) return LoadUserOAuthProfile(profile, DefaultDir(env));
  if (type == kOIDCFederation) return LoadOIDCFederationProfile(profile, env);
  return base::Fail(MakeCredentialResolutionError(
      fmt::format("unknown authentication.type {}", base::Quote(type)), std::nullopt));
}

void WarnAPIKeyAndAuthTokenInEnv() {
  // The text names the product itself, so it goes out without the package prefix.
  base::WarnOnce("auth:api-key-and-auth-token-in-env",
                 "Quorvelid: QUORVELID_API_KEY and QUORVELID_AUTH_TOKEN are both set. Using "
                 "QUORVELID_API_KEY.");
}

// The order of the blocks is the precedence of the sources. A key, token or profile name that is
// empty is passed over like one that is not set.
RequestOption EnvironmentCredential(const base::Environment& env) {
  const std::string key = env.Value("QUORVELID_API_KEY");
  const std::string token = env.Value("QUORVELID_AUTH_TOKEN");
  if (!key.empty()) {
    if (!token.empty()) WarnAPIKeyAndAuthTokenInEnv();
    return option::WithAPIKey(key);
  }
  if (!token.empty()) return option::WithAuthToken(token);
  if (std::string name = env.Value("QUORVELID_PROFILE"); !name.empty()) {
    auto profile = LoadProfile(DefaultDir(env), name, env);
    if (profile) return WithConfig(std::move(*profile));
    return ExplicitProfileErrorOption(name, profile.error());
  }
  // Incomplete federation variables do not stop the chain. Their state and detail are kept for the
  // sentinel's list, which is built only if the profile below fails to load too.
  EnvFederation federation = EnvCredentials(env);
  if (federation.result) {
    RequestOption middleware = WithAuthMiddleware(federation.result->provider);
    return RequestOption::Credential(
        "WithFederationTokenProvider", nullptr,
        [middleware](RequestConfig& c) { return middleware.Apply(c); });
  }
  CredentialSourceStatus profile_status{"profile config file", CredentialSourceState::kNotSet, ""};
  auto fallback = LoadConfig(env);
  if (fallback) return WithConfig(std::move(*fallback));
  // A missing file means that nothing was configured and earns a hint; another failure means that
  // a profile is there but unusable, so its message is shown. Both end in the sentinel.
  if (base::IsNotExist(fallback.error())) {
    profile_status.state = CredentialSourceState::kNotFound;
    profile_status.detail = "run `kiv auth login` to create one";
  } else {
    profile_status.state = CredentialSourceState::kLoadFailed;
    profile_status.detail = fallback.error().message();
  }
  // The first two states are constants because this point is reached only with both variables
  // empty. The entries keep the order in which the sources were tried.
  return NoCredentialsSentinel({
      {"QUORVELID_API_KEY env var", CredentialSourceState::kNotSet, ""},
      {"QUORVELID_AUTH_TOKEN env var", CredentialSourceState::kNotSet, ""},
      {"env federation (QUORVELID_FEDERATION_RULE_ID + QUORVELID_ORGANIZATION_ID + "
       "QUORVELID_IDENTITY_TOKEN_FILE)",
       federation.state, federation.detail},
      profile_status,
  });
}

}  // namespace kiv::sdk::auth
