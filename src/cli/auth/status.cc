// `auth status`: which profile is active, which credential a command would use, and the base
// URL, organization and workspace that apply. Reads only; sends nothing.
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "base/env.h"
#include "base/files.h"
#include "base/gotext.h"
#include "base/time.h"
#include "cli/auth/commands.h"
#include "cli/auth/resolve.h"
#include "cli/output/show_json.h"
#include "cli/root/profiles.h"
#include "cli/root/root.h"
#include "json/writer.h"
#include "term/safe_text.h"

namespace cli::auth {
namespace {

constexpr std::string_view kActive = "  (active) * ";
constexpr std::string_view kInactive = "           * ";

std::string Row(bool active, std::string_view label, std::string_view value) {
  return fmt::format("{}{:<46} {}\n", active ? kActive : kInactive, label, value);
}
std::string Detail(std::string_view field, std::string_view value) {
  return fmt::format("               {:<15} {}\n", std::string(field) + ":", value);
}

void AppendOptString(std::string& out, const std::optional<std::string>& v) {
  if (v) {
    json::AppendString(out, *v);
  } else {
    json::AppendNull(out);
  }
}

std::string FormatWhole(int64_t seconds) {
  return base::FormatDuration(std::chrono::seconds(seconds));
}

}  // namespace

std::string FormatSecret(std::string_view value, bool set) {
  if (!set || value.empty()) return "(unset)";
  return fmt::format("(set, {} chars)", value.size());
}

std::string FormatRemaining(int64_t seconds) {
  if (seconds <= 0) return "expired " + FormatWhole(-seconds) + " ago";
  if (seconds < 3600) return "in " + FormatWhole(seconds);
  return "in " + FormatWhole((seconds + 30) / 60 * 60);
}

base::Status AuthStatus(CommandRun& run) {
  requestflag::Flag* root_profile = run.RootFlag("profile");
  bool profile_flag = root_profile != nullptr && root_profile->IsSet();
  if (profile_flag && !root_profile->GetValue().empty() && !run.Bool("api-key-stdin") &&
      !run.Bool("auth-token-stdin")) {
    unsetenv("QUORVELID_BASE_URL");
  }
  root::ActiveProfile active = root::FindActiveProfile(&run);
  output::RootOutputFlags flags{.format_set = run.IsSet("format"),
                                .format = run.String("format"),
                                .raw_output = run.Bool("raw-output"),
                                .transform = run.String("transform")};
  output::ShowJSONOpts opts;
  bool json_mode = output::RequestedJSON(flags, "auth status", &opts);
  std::string out;
  if (!json_mode) {
    out += fmt::format("Active profile:  {} ({})\n", active.name, active.source);
    out += fmt::format("Config dir:      {}\n", active.dir);
    out += fmt::format("Profile config:  {}\n", sdk::auth::ProfilePath(active.dir, active.name));
    out += fmt::format("Credentials:     {}\n",
                       sdk::auth::ProfileCredentialsPath(active.dir, active.name));
  }
  base::Result<sdk::auth::Config> config = sdk::auth::LoadProfile(active.dir, active.name);
  std::optional<root::CredentialsRead> read;
  if (config) read = root::ReadCredentials(*config, active.dir, active.name);
  bool has_token = read && read->credentials && !read->credentials->access_token.empty();

  // Without --profile the variables count; with it, only what is piped (not read here).
  std::string api_key = profile_flag ? "" : base::GetEnv("QUORVELID_API_KEY").value_or("");
  std::string auth_token = profile_flag ? "" : base::GetEnv("QUORVELID_AUTH_TOKEN").value_or("");
  bool is_explicit = root::ProfileIsExplicit(&run);
  int credential = 0;
  if (!api_key.empty()) {
    credential = 1;
  } else if (!auth_token.empty()) {
    credential = 2;
  } else if (!root::RequireNamedProfile(run)) {
    credential = 0;
  } else if (has_token) {
    credential = is_explicit ? 3 : 9;
  }
  bool profile_active = credential == 3 || credential == 9;
  const root::StoredCredentials* stored = has_token ? &*read->credentials : nullptr;

  if (json_mode) {
    static constexpr std::string_view kNames[] = {"", "api_key", "auth_token", "profile"};
    std::optional<std::string> name, org, expires;
    if (credential > 0) name = std::string(kNames[credential == 9 ? 3 : credential]);
    if (profile_active && stored) {
      if (!stored->organization_uuid.empty()) org = stored->organization_uuid;
      if (stored->expires_at != 0) {
        expires = base::FormatTime(base::kRfc3339Layout, base::Time::FromUnix(stored->expires_at));
      }
    }
    std::string text = "{\"active_profile\":";
    json::AppendString(text, active.name);
    text += ",\"config_dir\":";
    json::AppendString(text, active.dir);
    text += ",\"credential\":";
    AppendOptString(text, name);
    text += ",\"organization_id\":";
    AppendOptString(text, org);
    text += ",\"expires_at\":";
    AppendOptString(text, expires);
    text += "}";
    output::Value value = output::Value::Parse(std::move(text));
    return output::ShowJSON(value.view(), opts);
  }

  out += "\nCredentials\n";
  if (profile_active && stored) {
    if (std::string s = LoggedInSummary(stored->organization_name, stored->account_email);
        !s.empty()) {
      out += "  Logged in " + s + "\n";
    }
  } else if (credential == 0) {
    if (!config && base::IsNotExist(config.error())) {
      out += fmt::format("  (profile {} not configured — run `kiv auth login` to set it up)\n",
                         base::Quote(active.name));
    } else if (!config) {
      out += fmt::format("  (profile config unreadable: {})\n", config.error().message());
    } else if (!read->credentials && base::IsNotExist(read->credentials.error())) {
      out += fmt::format("  (profile {} configured but not logged in — run `kiv auth login`)\n",
                         base::Quote(active.name));
    } else if (!read->credentials) {
      out += fmt::format("  (credentials unreadable: {})\n", read->credentials.error().message());
    } else {
      out += "  (no credential configured — set QUORVELID_API_KEY or run `kiv auth login`)\n";
    }
  }
  if (!api_key.empty()) out += Row(credential == 1, "QUORVELID_API_KEY", FormatSecret(api_key, true));
  if (!auth_token.empty()) {
    out += Row(credential == 2, "QUORVELID_AUTH_TOKEN", FormatSecret(auth_token, true));
  }
  const sdk::auth::UserOAuth* oauth = config && config->authentication &&
                                              config->authentication->user_oauth
                                          ? &*config->authentication->user_oauth
                                          : nullptr;
  if (stored) {
    std::string type = config->authentication ? config->authentication->type : "unknown";
    std::string label = fmt::format("Profile ({}){}", type,
                                    is_explicit ? " [via --profile/QUORVELID_PROFILE]"
                                                : " [via active_config]");
    out += Row(profile_active, label, FormatSecret(stored->access_token, true));
    if (stored->expires_at != 0) {
      base::Time at = base::Time::FromUnix(stored->expires_at).Local();
      out += Detail("expires", fmt::format("{} ({})", base::FormatTime(base::kRfc3339Layout, at),
                                           FormatRemaining(stored->expires_at -
                                                           base::Time::Now().UnixSeconds())));
    }
    std::string scope = !stored->scope.empty() ? stored->scope : oauth ? oauth->scope : "";
    if (!scope.empty()) out += Detail("scope", scope);
    if (!stored->organization_uuid.empty()) {
      out += Detail("organization", fmt::format("{} ({})", term::Escape(stored->organization_name),
                                                stored->organization_uuid));
    }
    if (oauth && !oauth->client_id.empty()) out += Detail("client_id", oauth->client_id);
  }
  std::string env_var = !api_key.empty()      ? "QUORVELID_API_KEY"
                        : !auth_token.empty() ? "QUORVELID_AUTH_TOKEN"
                                              : "";
  if (!env_var.empty() && has_token) {
    out += fmt::format(
        "\n⚠  {0} is set in your environment and overrides the logged-in profile.\n   Unset it to "
        "use the profile:  unset {0}\n",
        env_var);
  }

  out += "\nBase URL\n";
  requestflag::Flag* base_flag = run.RootFlag("base-url");
  std::string flag_url = base_flag != nullptr ? base_flag->GetValue() : "";
  std::string env_url = base::GetEnv("QUORVELID_BASE_URL").value_or("");
  std::string profile_url = config ? config->base_url : "";
  int chosen = !flag_url.empty() ? 0 : !env_url.empty() ? 1 : !profile_url.empty() ? 2 : 3;
  if (!flag_url.empty()) out += Row(chosen == 0, "--base-url flag", flag_url);
  if (!env_url.empty()) out += Row(chosen == 1, "QUORVELID_BASE_URL env", env_url);
  if (!profile_url.empty()) out += Row(chosen == 2, "Profile base_url", profile_url);
  if (chosen == 3) out += Row(true, "SDK default", root::kBuiltInAPIURL);

  out += "\nOrganization\n";
  requestflag::Flag* org_flag = run.RootFlag("organization-id");
  bool shown = false;
  if (org_flag != nullptr && org_flag->IsSet()) {
    out += Row(true, "--organization-id / QUORVELID_ORGANIZATION_ID", org_flag->GetValue());
    shown = true;
  }
  if (config && !config->organization_id.empty()) {
    out += Row(!shown, "Profile organization_id", config->organization_id);
    shown = true;
  }
  if (!shown) {
    if (stored && !stored->organization_uuid.empty()) {
      out += Row(true, "Token organization (from credentials)",
                 fmt::format("{} ({})", term::Escape(stored->organization_name),
                             stored->organization_uuid));
    } else {
      out += Row(true, "Derived from credential (server-side)", "(determined at request time)");
    }
  }

  out += "\nWorkspace\n";
  std::string token_ws = stored ? stored->workspace_id : "";
  if (stored && !stored->workspace_name.empty()) {
    token_ws += fmt::format(" ({})", base::Quote(stored->workspace_name));
  }
  std::string stored_id = stored ? stored->workspace_id : "";
  std::string profile_ws = config ? config->workspace_id : "";
  requestflag::Flag* ws_flag = run.RootFlag("workspace-id");
  std::string ws_value = ws_flag != nullptr ? ws_flag->GetValue() : "";
  if (!ws_value.empty()) {
    out += Row(true, "--workspace-id / QUORVELID_WORKSPACE_ID", ws_value);
    if (!stored_id.empty()) {
      out += Row(false, "Active token workspace", token_ws);
    } else if (!profile_ws.empty()) {
      out += Row(false, "Profile workspace_id", profile_ws);
    }
  } else if (!stored_id.empty() && stored_id == profile_ws) {
    out += Row(true, "Workspace", token_ws);
  } else if (!stored_id.empty() && !profile_ws.empty()) {
    out += Row(false, "Profile workspace_id", profile_ws);
    out += Row(true, "Active token workspace", token_ws + " — drift, re-login to reconcile");
  } else if (!stored_id.empty()) {
    out += Row(true, "Active token workspace", token_ws);
  } else if (!profile_ws.empty()) {
    out += Row(true, "Profile workspace_id", profile_ws);
  } else {
    out += Row(true, "Server-side default", "(determined at request time)");
  }
  run.io().out(out);
  return {};
}

}  // namespace cli::auth
