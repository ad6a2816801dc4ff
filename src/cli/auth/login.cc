// `auth login`: the authorization-code grant with PKCE, the code taken from the loopback
// callback or pasted by the user, and the profile, credentials and active_config files.
#include <fmt/format.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "base/duration.h"
#include "base/env.h"
#include "base/files.h"
#include "base/quote.h"
#include "base/saturate.h"
#include "base/time.h"
#include "cli/auth/commands.h"
#include "cli/auth/login_flow.h"
#include "cli/auth/resolve.h"
#include "cli/auth/token_client.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"
#include "http/url.h"
#include "sdk/auth/token_endpoint.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {
namespace {

constexpr std::string_view kAdminScope = "org:admin";

enum class LoginMode { kBrowser, kLoopbackOnly, kPasteOnly };

LoginMode ModeOf(const CommandRun& run) {
  if (!run.Bool("no-browser")) return LoginMode::kBrowser;
  if (run.IsSet("callback-port")) return LoginMode::kLoopbackOnly;
  return LoginMode::kPasteOnly;
}

struct RaceResult {
  base::Result<std::string> code;
  std::string redirect_uri;
};

struct Obtained {
  std::string code;
  std::string redirect_uri;
};

struct Login {
  CommandRun& run;
  std::string profile = {};
  std::string dir = {};
  std::string console_url = {};
  std::string client_id = {};
  std::string scope = {};
  std::string workspace = {};
  std::string organization = {};
  std::string challenge = {};
  std::string state = {};

  void Err(std::string_view text) const { run.io().err(text); }

  std::string AuthorizeURL(std::string_view redirect_uri) const {
    http::Values q;
    q.Set("client_id", client_id);
    q.Set("redirect_uri", redirect_uri);
    q.Set("response_type", "code");
    q.Set("scope", scope);
    q.Set("state", state);
    q.Set("code_challenge", challenge);
    q.Set("code_challenge_method", "S256");
    if (!workspace.empty()) q.Set("workspace_id", workspace);
    if (!organization.empty()) q.Set("orgUUID", organization);
    return fmt::format("{}/oauth/authorize?{}", console_url, q.Encode());
  }

  base::Result<std::chrono::nanoseconds> Timeout() const {
    base::Result<std::chrono::nanoseconds> d = base::ParseDuration(run.String("timeout"));
    if (!d) return base::Fail(base::Error::Wrap("invalid --timeout", d.error()));
    return d;
  }

  base::Result<Obtained> ObtainCode() const {
    KIV_ASSIGN_OR_RETURN(std::chrono::nanoseconds timeout, Timeout());
    const base::Context& ctx = run.context();
    LoginMode mode = ModeOf(run);
    if (mode == LoginMode::kPasteOnly) {
      std::string redirect = ManualRedirectURIForAuthorize(console_url);
      if (redirect.empty()) {
        return base::Fail(fmt::format("--no-browser requires a valid --console-url (got {})",
                                      base::Quote(console_url)));
      }
      Err(fmt::format("Open this URL to authorize:\n\n  {}\n\n", AuthorizeURL(redirect)));
      KIV_ASSIGN_OR_RETURN(std::string code,
                           ReadManualCode(
                               ctx, [this](std::string_view s) { Err(s); }, stdin, state));
      return Obtained{code, redirect};
    }
    int64_t port = run.Int("callback-port");
    if (port < 0 || port > 65535)
      return base::Fail(fmt::format("invalid --callback-port {}", port));
    KIV_ASSIGN_OR_RETURN(CallbackListener listener, StartLoopbackListener(static_cast<int>(port)));
    std::string loopback = listener.redirect_uri;
    if (mode == LoginMode::kLoopbackOnly) {
      Err(fmt::format(
          "Authorization URL (open on the machine where your SSH session originates):\n\n  {}\n\n",
          AuthorizeURL(loopback)));
      Err(fmt::format("Waiting for callback on {} ...\n", loopback));
      KIV_ASSIGN_OR_RETURN(std::string code, WaitForCallback(ctx, listener, state, timeout));
      return Obtained{code, loopback};
    }
    if (base::Status opened = Browser()(AuthorizeURL(loopback)); !opened) {
      Err(fmt::format("(couldn't launch browser automatically: {})\n", opened.error().message()));
    }
    std::string manual = ManualRedirectURIForAuthorize(console_url);
    if (manual.empty()) {
      Err(fmt::format(
          "Opening your browser to authenticate. If it doesn't open, visit:\n\n  {}\n\nWaiting "
          "for authentication...\n",
          AuthorizeURL(loopback)));
      KIV_ASSIGN_OR_RETURN(std::string code, WaitForCallback(ctx, listener, state, timeout));
      return Obtained{code, loopback};
    }
    Err(fmt::format(
        "Opening your browser to authenticate...\nIf your browser doesn't open or can't reach "
        "this machine, visit the URL below and paste the code here:\n\n  {}\n\nWaiting for "
        "authentication...\nCode: ",
        AuthorizeURL(manual)));
    return Race(listener, loopback, manual, timeout);
  }

  // The callback and the pasted code race; the first to deliver wins. A failing paste side
  // delivers nothing, so the callback's time-out still ends the race.
  base::Result<Obtained> Race(CallbackListener& listener, const std::string& loopback,
                              const std::string& manual, std::chrono::nanoseconds timeout) const {
    struct Queue {
      std::mutex mu;
      std::condition_variable cv;
      std::deque<RaceResult> items;
      void Put(RaceResult r) {
        std::lock_guard lock(mu);
        items.push_back(std::move(r));
        cv.notify_all();
      }
    };
    auto queue = std::make_shared<Queue>();
    auto child = run.context().WithCancel();
    base::Context child_ctx = child.context;
    std::string state_copy = state;
    std::thread callback([queue, child_ctx, &listener, state_copy, timeout, loopback] {
      queue->Put({WaitForCallback(child_ctx, listener, state_copy, timeout), loopback});
    });
    std::thread paste([queue, child_ctx, state_copy, manual] {
      base::Result<std::string> code = ReadManualCode(child_ctx, nullptr, stdin, state_copy);
      if (code) queue->Put({std::move(code), manual});
    });
    RaceResult first{base::Fail(""), ""};
    {
      std::unique_lock lock(queue->mu);
      queue->cv.wait(lock, [&] { return !queue->items.empty(); });
      first = std::move(queue->items.front());
    }
    child.cancel();
    callback.join();
    paste.join();
    if (!first.code) return std::unexpected(first.code.error());
    if (first.redirect_uri == loopback) Err("\r      \r");
    return Obtained{*first.code, first.redirect_uri};
  }
};

bool FileMissing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string ReadActiveConfig(const std::string& dir) {
  if (dir.empty()) return "";
  base::Result<std::string> text = base::ReadFile(sdk::auth::ActiveConfigPath(dir));
  return text ? std::string(base::TrimSpace(*text)) : "";
}

}  // namespace

base::Status AuthLogin(CommandRun& run) {
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(&run);
  const std::string& name = active.name;
  const std::string& dir = active.dir;
  // Nothing may land in the working directory when no configuration directory is known.
  if (dir.empty()) {
    return base::Fail("config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)");
  }
  bool debug = run.Bool("debug");
  std::string profile_path = sdk::auth::ProfilePath(dir, name);
  bool is_new = FileMissing(profile_path);
  requestflag::Flag* root_profile = run.RootFlag("profile");
  bool root_profile_given = root_profile != nullptr && !root_profile->GetValue().empty();
  std::string console_flag = run.String("console-url");
  // An existing profile named by --profile keeps its own API address, unless the login names
  // a console; a new one takes the variable's.
  clientopts::BaseURLVariable base_url_variable = clientopts::StartingBaseURLVariable();
  base_url_variable.used = is_new || !root_profile_given || !console_flag.empty();
  std::string base_flag = run.String("base-url");
  std::string base_env = base_url_variable.UsedOrEmpty();
  if (base_flag.empty()) {
    KIV_RETURN_IF_ERROR(clientopts::ValidateBaseURL(base_env, clientopts::kBaseURLVariable));
  }
  if (is_new) run.io().err(fmt::format("Creating profile {}.\n", base::Quote(name)));

  OptConfig settings;
  if (base::Result<sdk::auth::Config> loaded =
          clientopts::LoadProfile(dir, name, base_url_variable)) {
    settings = std::move(*loaded);
  } else if (!base::IsNotExist(loaded.error())) {
    run.io().err(
        fmt::format("warning: ignoring unreadable profile config: {}\n", loaded.error().message()));
  }
  const sdk::auth::UserOAuth* stored_oauth =
      settings && settings->authentication && settings->authentication->user_oauth
          ? &*settings->authentication->user_oauth
          : nullptr;

  Login login{.run = run, .profile = name, .dir = dir};
  bool admin = run.Bool("admin");
  std::string scope_flag = run.String("scope");
  login.scope = !scope_flag.empty() ? scope_flag
                : stored_oauth && !stored_oauth->scope.empty()
                    ? stored_oauth->scope
                    : std::string(clientopts::kDefaultScope);
  if (admin) login.scope = clientopts::AddScope(login.scope, kAdminScope);
  std::string client_flag = run.String("client-id");
  login.client_id = !client_flag.empty() ? client_flag
                    : stored_oauth && !stored_oauth->client_id.empty()
                        ? stored_oauth->client_id
                        : std::string(clientopts::kBuiltInClientID);
  login.console_url = ResolveConsoleURL(console_flag, settings);
  if (!sdk::auth::RequireSecureTokenEndpoint(login.console_url)) {
    return base::Fail(fmt::format("refusing to sign in through non-https console URL {}",
                                  base::Quote(login.console_url)));
  }
  std::string token_base = ResolveBaseURL(!base_flag.empty() ? base_flag : base_env, settings);
  KIV_RETURN_IF_ERROR(sdk::auth::RequireSecureTokenEndpoint(token_base));
  login.workspace = ResolveWorkspaceID(run.String("workspace-id"), settings);

  base::Result<std::string> verifier = RandomURLSafeString(64);
  if (!verifier) return base::Fail(base::Error::Wrap("generate PKCE verifier", verifier.error()));
  login.challenge = PkceChallengeS256(*verifier);
  base::Result<std::string> state = RandomURLSafeString(32);
  if (!state) return base::Fail(base::Error::Wrap("generate state", state.error()));
  login.state = *state;

  requestflag::Flag* org_flag = run.RootFlag("organization-id");
  login.organization =
      std::string(base::TrimSpace(org_flag != nullptr ? org_flag->GetValue() : ""));
  if (login.organization.empty() && settings && !settings->organization_id.empty()) {
    login.organization = settings->organization_id;
    run.io().err(fmt::format(
        "Using organization {} from profile {}.\n  To pick a different org by name, start a new "
        "profile: kiv auth login --profile <name>\n  To retarget this profile:                  "
        "           kiv profile set organization_id <id>\n",
        login.organization, base::Quote(name)));
  }

  KIV_ASSIGN_OR_RETURN(Obtained obtained, login.ObtainCode());

  std::function<void(std::string_view)> debug_out;
  if (debug) debug_out = [&run](std::string_view s) { run.io().err(s); };
  base::Result<TokenResponse> token =
      ExchangeCode(run.context(), token_base, login.client_id, obtained.code, debug_out, *verifier,
                   obtained.redirect_uri, login.state);
  if (!token) return base::Fail(base::Error::Wrap("exchange code for token", token.error()));
  base::Time now = base::Time::Now();

  if (!login.organization.empty() && !token->organization_uuid.empty() &&
      login.organization != token->organization_uuid) {
    run.io().err(fmt::format(
        "⚠  Authorized into organization {0} ({1}), but profile {2} has organization_id={3}.\n   "
        "Console enforces the requested org, so this likely means the authorize URL was "
        "edited.\n   Run `kiv profile set organization_id {0} --profile {4}` to retarget the "
        "profile, or re-login.\n",
        token->organization_uuid, term::Escape(token->organization_name), base::Quote(name),
        login.organization, name));
  }
  std::string token_workspace =
      !token->workspace_id.empty() ? token->workspace_id : login.workspace;

  std::string credentials_path = sdk::auth::ProfileCredentialsPath(dir, name);
  if (is_new) {
    sdk::auth::Config config;
    sdk::auth::AuthenticationInfo info;
    info.type = std::string(sdk::auth::kUserOAuth);
    sdk::auth::UserOAuth oauth;
    oauth.client_id = login.client_id;
    if (!scope_flag.empty() || admin)
      oauth.scope = !token->scope.empty() ? token->scope : login.scope;
    if (run.IsSet("console-url")) oauth.console_url = login.console_url;
    info.user_oauth = oauth;
    config.authentication = info;
    config.organization_id = token->organization_uuid;
    config.workspace_id = token_workspace;
    if (token_base != clientopts::kBuiltInAPIURL) config.base_url = token_base;
    if (base::Status s = sdk::auth::SaveProfile(dir, name, config); !s) {
      return base::Fail(base::Error::Wrap("write config", s.error()));
    }
  } else if (settings) {
    // The credentials go where every reader looks for them.
    if (settings->authentication && !settings->authentication->credentials_path.empty()) {
      credentials_path = settings->authentication->credentials_path;
    }
    if (token_workspace != settings->workspace_id) {
      if (settings->workspace_id.empty()) {
        run.io().err(fmt::format(
            "→ Token bound to workspace {0} ({1}).\n  To make this the default for profile {2}: "
            "kiv profile set workspace_id {1} --profile {3}\n",
            base::Quote(token->workspace_name), token_workspace, base::Quote(name), name));
      } else {
        run.io().err(fmt::format(
            "⚠ Token bound to workspace {0} ({1}), but profile {2} targets {3}.\n  To retarget "
            "this profile:      kiv profile set workspace_id {1} --profile {4}\n  Or create a "
            "separate profile:  kiv auth login --profile <new> --workspace-id {1}\n",
            base::Quote(token->workspace_name), token_workspace, base::Quote(name),
            settings->workspace_id, name));
      }
    }
    if (admin) {
      std::string stored_scope = stored_oauth && !stored_oauth->scope.empty()
                                     ? stored_oauth->scope
                                     : std::string(clientopts::kDefaultScope);
      if (!clientopts::HasScope(stored_scope, kAdminScope)) {
        run.io().err(fmt::format(
            "→ This login requested {0}, but profile {1} does not: a later `kiv auth login` "
            "without --admin drops it.\n  To request it on every login: kiv profile set scope {2} "
            "--profile {3}\n",
            kAdminScope, base::Quote(name), base::Quote(login.scope), name));
      }
    }
  }
  if (admin && !token->scope.empty() && !clientopts::HasScope(token->scope, kAdminScope)) {
    run.io().err(fmt::format(
        "⚠  {} was requested but not granted (granted: {}). Only an organization admin can be "
        "granted it;\n   the organization commands will be refused with this login.\n",
        kAdminScope, token->scope));
  }

  sdk::auth::Credentials credentials;
  credentials.access_token = token->access_token;
  credentials.refresh_token = token->refresh_token;
  credentials.expires_at =
      base::ClampToWritable(base::AddSaturating(now.UnixSeconds(), token->expires_in));
  credentials.scope = token->scope;
  credentials.organization_uuid = token->organization_uuid;
  credentials.organization_name = token->organization_name;
  credentials.account_email = token->account_email;
  credentials.workspace_id = token->workspace_id;
  credentials.workspace_name = token->workspace_name;
  if (base::Status s = sdk::auth::WriteCredentials(credentials_path, credentials); !s) {
    return base::Fail(base::Error::Wrap("write credentials", s.error()));
  }

  std::string previous = ReadActiveConfig(dir);
  bool explicit_profile = clientopts::ProfileIsExplicit(&run);
  bool make_active = explicit_profile ? name != previous : previous.empty();
  if (make_active) {
    if (base::Status s = sdk::auth::SetActiveProfile(dir, name); !s) {
      return base::Fail(base::Error::Wrap("set active profile", s.error()));
    }
  }

  std::string summary = LoggedInSummary(token->organization_name, token->account_email);
  std::string out = summary.empty()
                        ? fmt::format("✓ Logged in as profile {}.\n", base::Quote(name))
                        : fmt::format("✓ Logged in {} (profile {}).\n", summary, base::Quote(name));
  if (!token->organization_uuid.empty()) {
    out += fmt::format("  organization: {} ({})\n", term::Escape(token->organization_name),
                       token->organization_uuid);
  }
  if (token_workspace.empty()) {
    out += fmt::format(
        "  workspace:    (none) — to target one: kiv profile set workspace_id <id> --profile {}, "
        "or pass --workspace-id per command\n",
        name);
  } else if (!token->workspace_name.empty()) {
    out += fmt::format("  workspace:    {} ({})\n", base::Quote(token->workspace_name),
                       token_workspace);
  } else {
    out += fmt::format("  workspace:    {}\n", token_workspace);
  }
  if (make_active) {
    out += previous.empty()
               ? std::string("  → set as active profile\n")
               : fmt::format("  → set as active profile (was {})\n", base::Quote(previous));
  }
  out += fmt::format("  config:       {}\n  credentials:  {}\n", profile_path, credentials_path);
  run.io().err(out);
  return {};
}

}  // namespace kiv::cli::auth
