// `auth print-credentials`: the active profile's credentials, renewed first when they are
// about to expire.
#include <fmt/format.h>

#include <cstdlib>

#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/saturate.h>
#include <kiv/base/time.h>
#include <kiv/sdk/auth/config_lock.h>

#include "cli/auth/commands.h"
#include "cli/auth/resolve.h"
#include "cli/auth/token_client.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"

namespace kiv::cli::auth {
namespace {

// Seconds of remaining life at or below which the token is renewed before it is printed.
constexpr int64_t kRefreshWindowSeconds = 120;

}  // namespace

// Loads the active profile and its credentials file, tries a renewal when expiry is near, then
// prints one of three forms. Warnings go to err and the credentials to out, so a script capturing
// out gets only the credentials. A missing refresh token or a refused refresh is just a warning,
// and the stored token is still printed.
base::Status AuthPrintCredentials(CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(clientopts::BaseURLVariable base_url_variable, ProfileBaseURLVariable(run));
  bool access_only = run.Bool("access-token");
  bool env_form = run.Bool("env");
  if (access_only && env_form) return base::Fail("--access-token and --env are mutually exclusive");

  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  base::Result<sdk::auth::Config> config =
      clientopts::LoadProfile(active.dir, active.name, base_url_variable, run.env());
  if (!config) {
    return base::Fail(base::Error::Wrap(
        fmt::format("not logged in (profile {})", base::Quote(active.name)), config.error()));
  }
  // A credentials path set in the profile wins; an absent or empty one means the default path for
  // this profile name. The same path is used again for the rewrite, so the renewed login lands in
  // the file it was read from.
  std::string path = config->authentication && !config->authentication->credentials_path.empty()
                         ? config->authentication->credentials_path
                         : sdk::auth::ProfileCredentialsPath(active.dir, active.name);
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) return base::Fail(base::Error::Wrap("read credentials", data.error()));
  base::Result<sdk::auth::Credentials> creds = sdk::auth::DecodeCredentials(*data);
  if (!creds) {
    return base::Fail(base::Error::Wrap(
        "read credentials", base::Error::Wrap("parse credentials " + path, creds.error())));
  }

  // With the 120-second window, a token with 100 seconds left is renewed and one with 121 left is
  // not. Credentials without expires_at are not renewed.
  base::Time now = base::Time::Now();
  // Compared with the clock moved forward: subtracting the clock from an expiry near the
  // lowest value would overflow into "fresh".
  if (creds->expires_at && *creds->expires_at <= now.UnixSeconds() + kRefreshWindowSeconds) {
    std::string when =
        base::FormatTime(base::kRfc3339Layout, base::Time::FromUnix(*creds->expires_at).Local());
    // The window also covers tokens that still work, so the wording depends on whether the expiry
    // has really passed.
    std::string state =
        (*creds->expires_at <= now.UnixSeconds() ? "expired at " : "expires at ") + when;
    if (creds->refresh_token.empty()) {
      run.io().err(fmt::format(
          "warning: token for profile {} {} and no refresh_token is stored; run `kiv auth "
          "login`\n",
          base::Quote(active.name), state));
    } else {
      // One branch is an optional and the other nullopt, so the result is a temporary copy;
      // binding it to a const reference keeps it alive to the end of this block.
      const auto& oauth =
          config->authentication ? config->authentication->user_oauth : std::nullopt;
      std::string client_id = oauth && !oauth->client_id.empty()
                                  ? oauth->client_id
                                  : std::string(clientopts::kBuiltInClientID);
      // The empty first argument stands for no explicit URL, which leaves the loaded config's
      // base_url and then the built-in address.
      base::Result<TokenResponse> token = RefreshAccessToken(
          run.context(), ResolveBaseURL("", *config), client_id, creds->refresh_token);
      if (!token) {
        run.io().err(fmt::format("warning: token for profile {} {} and refresh failed: {}\n",
                                 base::Quote(active.name), state, token.error().message()));
      } else {
        // Fields the server left empty keep their stored values, so a reply without a new refresh
        // token does not erase the old one. The organization's uuid and name change together, so
        // one is not paired with the other's predecessor.
        auto apply = [&token](sdk::auth::Credentials& c) {
          c.access_token = token->access_token;
          // The clock is read again because the request took time, and the saturating sum keeps a
          // huge expires_in from wrapping into the past.
          c.expires_at = base::ClampToWritable(
              base::AddSaturating(base::Time::Now().UnixSeconds(), token->expires_in));
          if (!token->refresh_token.empty()) c.refresh_token = token->refresh_token;
          if (!token->scope.empty()) c.scope = token->scope;
          if (!token->account_email.empty()) c.account_email = token->account_email;
          if (!token->organization_uuid.empty()) {
            c.organization_uuid = token->organization_uuid;
            c.organization_name = token->organization_name;
          }
        };
        // A failed write ends the command before anything is printed.
        if (base::Status s = sdk::auth::RewriteCredentials(active.dir, path, *creds, apply); !s) {
          return base::Fail(base::Error::Wrap("write refreshed credentials", s.error()));
        }
      }
    }
  }

  if (access_only) {
    run.io().out(creds->access_token + "\n");
  } else if (env_form) {
    std::string out = fmt::format("QUORVELID_AUTH_TOKEN={}\n", creds->access_token);
    // The URL line is left out when the config has none, so that evaluating the output does not
    // set an empty variable.
    if (!config->base_url.empty()) out += fmt::format("QUORVELID_BASE_URL={}\n", config->base_url);
    run.io().out(out);
  } else {
    run.io().out(sdk::auth::EncodeCredentials(*creds) + "\n");
  }
  return {};
}

}  // namespace kiv::cli::auth
