// `auth login`: the authorization-code grant with PKCE, the code taken from the loopback
// callback or pasted by the user, and the profile, credentials and active_config files.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <kiv/base/ascii.h>
#include <kiv/base/duration.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/base/saturate.h>
#include <kiv/base/thread_start.h>
#include <kiv/base/time.h>
#include <kiv/http/url.h>
#include <kiv/sdk/auth/config_lock.h>
#include <kiv/sdk/auth/token_endpoint.h>

#include "cli/auth/commands.h"
#include "cli/auth/login_choices.h"
#include "cli/auth/login_flow.h"
#include "cli/auth/resolve.h"
#include "cli/auth/token_client.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"
#include "term/safe_text.h"

namespace kiv::cli::auth {
namespace {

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

  // A code and the redirect URI it was issued for, taken the way --no-browser and
  // --callback-port choose: the loopback callback, a pasted code, or both racing.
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
                               ctx, [this](std::string_view s) { Err(s); }, STDIN_FILENO, state));
      return Obtained{code, redirect};
    }
    int64_t port = run.Int("callback-port");
    if (port < 0 || port > 65535)
      return base::Fail(fmt::format("invalid --callback-port {}", port));
    KIV_ASSIGN_OR_RETURN(CallbackListener listener,
                         StartLoopbackListener(static_cast<int>(port), state));
    std::string loopback = listener.redirect_uri;
    if (mode == LoginMode::kLoopbackOnly) {
      Err(fmt::format(
          "Authorization URL (open on the machine where your SSH session originates):\n\n  {}\n\n",
          AuthorizeURL(loopback)));
      Err(fmt::format("Waiting for callback on {} ...\n", loopback));
      KIV_ASSIGN_OR_RETURN(std::string code, WaitForCallback(ctx, listener, timeout));
      return Obtained{code, loopback};
    }
    if (base::Status opened = Browser(run.env())(AuthorizeURL(loopback)); !opened) {
      Err(fmt::format("(couldn't launch browser automatically: {})\n", opened.error().message()));
    }
    std::string manual = ManualRedirectURIForAuthorize(console_url);
    if (manual.empty()) {
      Err(fmt::format(
          "Opening your browser to authenticate. If it doesn't open, visit:\n\n  {}\n\nWaiting "
          "for authentication...\n",
          AuthorizeURL(loopback)));
      KIV_ASSIGN_OR_RETURN(std::string code, WaitForCallback(ctx, listener, timeout));
      return Obtained{code, loopback};
    }
    Err(fmt::format(
        "Opening your browser to authenticate...\nIf your browser doesn't open or can't reach "
        "this machine, visit the URL below and paste the code here:\n\n  {}\n\nWaiting for "
        "authentication...\nCode: ",
        AuthorizeURL(manual)));
    return Race(listener, loopback, manual, timeout);
  }

  // The callback and the pasted code race; the first to deliver wins. A paste side that finds no
  // input delivers nothing, so the callback's time-out still ends the race; a side that cannot
  // start ends it with that error.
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
    base::Result<std::thread> callback =
        base::StartThread([queue, child_ctx, &listener, timeout, loopback] {
          queue->Put({WaitForCallback(child_ctx, listener, timeout), loopback});
        });
    if (!callback) return std::unexpected(callback.error());
    base::Result<std::thread> paste = base::StartThread([queue, child_ctx, state_copy, manual] {
      base::Result<std::string> code = ReadManualCode(child_ctx, nullptr, STDIN_FILENO, state_copy);
      if (code) queue->Put({std::move(code), manual});
    });
    if (!paste) {
      child.cancel();
      callback->join();
      return std::unexpected(paste.error());
    }
    RaceResult first{base::Fail(""), ""};
    {
      std::unique_lock lock(queue->mu);
      queue->cv.wait(lock, [&] { return !queue->items.empty(); });
      first = std::move(queue->items.front());
    }
    child.cancel();
    callback->join();
    paste->join();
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

// The profile a login writes, and the QUORVELID_BASE_URL it may use.
struct LoginProfile {
  std::string name = {};
  std::string dir = {};
  std::string path = {};  // its settings file
  bool is_new = false;
  clientopts::BaseURLVariable base_url_variable = {};
};

// Which profile the login writes and whether it is new (any doubt counts as existing). An
// existing profile named by --profile keeps its own API address unless the login names a
// console; a used QUORVELID_BASE_URL must be a valid base URL.
base::Result<LoginProfile> FindLoginProfile(const CommandRun& run) {
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  // Nothing may land in the working directory when no configuration directory is known.
  if (active.dir.empty()) {
    return base::Fail("config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)");
  }
  LoginProfile profile{.name = active.name, .dir = active.dir};
  profile.path = sdk::auth::ProfilePath(profile.dir, profile.name);
  profile.is_new = FileMissing(profile.path);
  requestflag::Flag* root_profile = run.RootFlag("profile");
  bool root_profile_given = root_profile != nullptr && !root_profile->GetValue().empty();
  profile.base_url_variable = clientopts::StartingBaseURLVariable(run.env());
  profile.base_url_variable.used =
      profile.is_new || !root_profile_given || !run.String("console-url").empty();
  std::string variable = profile.base_url_variable.UsedOrEmpty();
  if (base::Status s = clientopts::ValidateBaseURL(variable, clientopts::kBaseURLVariable); !s) {
    // A different --base-url of the login replaces a variable without a scheme.
    std::string base_flag = run.String("base-url");
    if (base_flag.empty() || base_flag == variable) return std::unexpected(s.error());
    profile.base_url_variable.used = false;
  }
  return profile;
}

// The profile's settings when it has readable ones. An unreadable file only warns: the login
// then goes on as for a profile without settings.
OptConfig LoadSettings(const CommandRun& run, const LoginProfile& profile) {
  base::Result<sdk::auth::Config> loaded =
      clientopts::LoadProfile(profile.dir, profile.name, profile.base_url_variable, run.env());
  if (loaded) return std::move(*loaded);
  if (!base::IsNotExist(loaded.error())) {
    run.io().err(
        fmt::format("warning: ignoring unreadable profile config: {}\n", loaded.error().message()));
  }
  return std::nullopt;
}

// The client and scope the profile's settings hold, or nullptr.
const sdk::auth::UserOAuth* StoredOAuth(const OptConfig& settings) {
  return settings && settings->authentication && settings->authentication->user_oauth
             ? &*settings->authentication->user_oauth
             : nullptr;
}

// The console that serves the authorize page. It hands out the code, so it must be HTTPS or on
// this machine.
base::Status ChooseConsole(const CommandRun& run, const OptConfig& settings, Login& login) {
  login.console_url = ResolveConsoleURL(run.String("console-url"), settings);
  if (!sdk::auth::RequireSecureTokenEndpoint(login.console_url)) {
    return base::Fail(fmt::format("refusing to sign in through non-https console URL {}",
                                  base::Quote(login.console_url)));
  }
  return {};
}

// The API address the code is redeemed at: --base-url, else the variable when used, else the
// profile's; like the console it must be HTTPS or on this machine.
base::Result<std::string> ChooseTokenBase(const CommandRun& run, const LoginProfile& profile,
                                          const OptConfig& settings) {
  std::string base_flag = run.String("base-url");
  std::string token_base = ResolveBaseURL(
      !base_flag.empty() ? base_flag : profile.base_url_variable.UsedOrEmpty(), settings);
  KIV_RETURN_IF_ERROR(sdk::auth::RequireSecureTokenEndpoint(token_base));
  return token_base;
}

// A fresh PKCE verifier (returned; only the token request sends it), its challenge and the
// state that ties the callback to this login attempt.
base::Result<std::string> MakeVerifierAndState(Login& login) {
  base::Result<std::string> verifier = RandomURLSafeString(64);
  if (!verifier) return base::Fail(base::Error::Wrap("generate PKCE verifier", verifier.error()));
  login.challenge = PkceChallengeS256(*verifier);
  base::Result<std::string> state = RandomURLSafeString(32);
  if (!state) return base::Fail(base::Error::Wrap("generate state", state.error()));
  login.state = *state;
  return verifier;
}

// The organization to sign in to: --organization-id, else the profile's, which is told
// together with how to pick another one.
void ChooseOrganization(const CommandRun& run, const OptConfig& settings, Login& login) {
  requestflag::Flag* org_flag = run.RootFlag("organization-id");
  login.organization =
      std::string(base::TrimSpace(org_flag != nullptr ? org_flag->GetValue() : ""));
  if (login.organization.empty() && settings && !settings->organization_id.empty()) {
    login.organization = settings->organization_id;
    run.io().err(fmt::format(
        "Using organization {} from profile {}.\n  To pick a different org by name, start a new "
        "profile: kiv auth login --profile <name>\n  To retarget this profile:                  "
        "           kiv profile set organization_id <id>\n",
        login.organization, base::Quote(login.profile)));
  }
}

// Redeems the code for tokens; --debug shows the exchange's status and request id.
base::Result<TokenResponse> RedeemCode(const CommandRun& run, const std::string& token_base,
                                       const Login& login, const Obtained& obtained,
                                       const std::string& verifier) {
  std::function<void(std::string_view)> debug_out;
  if (run.Bool("debug")) debug_out = [&run](std::string_view s) { run.io().err(s); };
  base::Result<TokenResponse> token =
      ExchangeCode(run.context(), token_base, login.client_id, obtained.code, debug_out, verifier,
                   obtained.redirect_uri, login.state);
  if (!token) return base::Fail(base::Error::Wrap("exchange code for token", token.error()));
  return token;
}

// The console enforces the organization asked for, so another one means an edited URL: warns,
// and the login goes on.
void WarnOrganizationMismatch(const CommandRun& run, const Login& login,
                              const TokenResponse& token) {
  if (login.organization.empty() || token.organization_uuid.empty() ||
      login.organization == token.organization_uuid) {
    return;
  }
  run.io().err(fmt::format(
      "⚠  Authorized into organization {0} ({1}), but profile {2} has organization_id={3}.\n   "
      "Console enforces the requested org, so this likely means the authorize URL was "
      "edited.\n   Run `kiv profile set organization_id {0} --profile {4}` to retarget the "
      "profile, or re-login.\n",
      token.organization_uuid, term::Escape(token.organization_name), base::Quote(login.profile),
      login.organization, login.profile));
}

// Saves the settings of a profile made by this login; nothing else is written when it fails.
base::Status SaveNewProfile(const CommandRun& run, const LoginProfile& profile, const Login& login,
                            const TokenResponse& token, const std::string& token_base,
                            const std::string& token_workspace) {
  NewProfileChoices choices{
      .client_id = login.client_id,
      .scope = login.scope,
      .scope_chosen = !run.String("scope").empty() || run.Bool("admin"),
      .console_url = run.IsSet("console-url") ? login.console_url : "",
      .token_base = token_base,
      .workspace = token_workspace,
  };
  if (base::Status s =
          sdk::auth::SaveProfile(profile.dir, profile.name, NewProfileSettings(choices, token));
      !s) {
    return base::Fail(base::Error::Wrap("write config", s.error()));
  }
  return {};
}

// The profile's credentials file; an existing profile's settings may name another one, and
// the credentials go where every reader looks for them.
std::string CredentialsPathOf(const LoginProfile& profile, const OptConfig& settings) {
  if (!profile.is_new && settings && settings->authentication &&
      !settings->authentication->credentials_path.empty()) {
    return settings->authentication->credentials_path;
  }
  return sdk::auth::ProfileCredentialsPath(profile.dir, profile.name);
}

// Only an organization admin is granted org:admin: a login without it warns and goes on.
void WarnAdminNotGranted(const CommandRun& run, const TokenResponse& token) {
  if (!run.Bool("admin") || token.scope.empty() || clientopts::HasScope(token.scope, kAdminScope)) {
    return;
  }
  run.io().err(fmt::format(
      "⚠  {} was requested but not granted (granted: {}). Only an organization admin can be "
      "granted it;\n   the organization commands will be refused with this login.\n",
      kAdminScope, token.scope));
}

// Writes the tokens, their expiry as seconds since the epoch, and whom they reach.
base::Status WriteLoginCredentials(const std::string& path, const TokenResponse& token,
                                   base::Time now) {
  sdk::auth::Credentials credentials;
  credentials.access_token = token.access_token;
  credentials.refresh_token = token.refresh_token;
  credentials.expires_at =
      base::ClampToWritable(base::AddSaturating(now.UnixSeconds(), token.expires_in));
  credentials.scope = token.scope;
  credentials.organization_uuid = token.organization_uuid;
  credentials.organization_name = token.organization_name;
  credentials.account_email = token.account_email;
  credentials.workspace_id = token.workspace_id;
  credentials.workspace_name = token.workspace_name;
  if (base::Status s = sdk::auth::WriteCredentials(path, credentials); !s) {
    return base::Fail(base::Error::Wrap("write credentials", s.error()));
  }
  return {};
}

struct Activation {
  bool made_active = false;
  std::string previous;  // active_config before the login
};

// Makes the profile the active one when ShouldActivate says so.
base::Result<Activation> Activate(const CommandRun& run, const LoginProfile& profile) {
  Activation activation;
  activation.previous = ReadActiveConfig(profile.dir);
  activation.made_active =
      ShouldActivate(clientopts::ProfileIsExplicit(run), profile.name, activation.previous);
  if (activation.made_active) {
    if (base::Status s = sdk::auth::SetActiveProfile(profile.dir, profile.name); !s) {
      return base::Fail(base::Error::Wrap("set active profile", s.error()));
    }
  }
  return activation;
}

}  // namespace

// The steps of one login, in order; the first error ends it. Everything goes to the error
// stream.
base::Status AuthLogin(CommandRun& run) {
  KIV_ASSIGN_OR_RETURN(LoginProfile profile, FindLoginProfile(run));
  if (profile.is_new) {
    run.io().err(fmt::format("Creating profile {}.\n", base::Quote(profile.name)));
  }
  OptConfig settings = LoadSettings(run, profile);

  Login login{.run = run, .profile = profile.name, .dir = profile.dir};
  login.scope = LoginScope(run.String("scope"), StoredOAuth(settings), run.Bool("admin"));
  login.client_id = LoginClientID(run.String("client-id"), StoredOAuth(settings));
  KIV_RETURN_IF_ERROR(ChooseConsole(run, settings, login));
  KIV_ASSIGN_OR_RETURN(std::string token_base, ChooseTokenBase(run, profile, settings));
  login.workspace = ResolveWorkspaceID(run.String("workspace-id"), settings, run.env());
  KIV_ASSIGN_OR_RETURN(std::string verifier, MakeVerifierAndState(login));
  ChooseOrganization(run, settings, login);

  KIV_ASSIGN_OR_RETURN(Obtained obtained, login.ObtainCode());
  KIV_ASSIGN_OR_RETURN(TokenResponse token, RedeemCode(run, token_base, login, obtained, verifier));
  base::Time now = base::Time::Now();
  WarnOrganizationMismatch(run, login, token);
  std::string token_workspace = !token.workspace_id.empty() ? token.workspace_id : login.workspace;

  // Taken only now: the wait for the browser may be long, and other commands write meanwhile.
  KIV_ASSIGN_OR_RETURN(base::FileLock lock, sdk::auth::LockConfigDir(profile.dir));
  if (profile.is_new) {
    KIV_RETURN_IF_ERROR(SaveNewProfile(run, profile, login, token, token_base, token_workspace));
  } else if (settings) {
    std::string notes = ExistingProfileNotes(profile.name, *settings, token, token_workspace,
                                             run.Bool("admin"), login.scope);
    if (!notes.empty()) run.io().err(notes);
  }
  WarnAdminNotGranted(run, token);
  std::string credentials_path = CredentialsPathOf(profile, settings);
  KIV_RETURN_IF_ERROR(WriteLoginCredentials(credentials_path, token, now));
  KIV_ASSIGN_OR_RETURN(Activation activation, Activate(run, profile));

  run.io().err(LoginSummary({.profile = profile.name,
                             .token_workspace = token_workspace,
                             .made_active = activation.made_active,
                             .previous = activation.previous,
                             .profile_path = profile.path,
                             .credentials_path = credentials_path},
                            token));
  return {};
}

}  // namespace kiv::cli::auth
