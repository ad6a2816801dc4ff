// `auth status`: which profile is active, which credential a command would use, and the base
// URL, organization and workspace that apply. Reads only; sends nothing.
#include <fmt/format.h>

#include <cstdlib>
#include <optional>

#include <kiv/base/duration.h>
#include <kiv/base/time.h>
#include <kiv/json/writer.h>

#include "cli/auth/commands.h"
#include "cli/auth/status_facts.h"
#include "cli/auth/status_text.h"
#include "cli/clientopts/stdin_credential.h"
#include "cli/output/show_json.h"

namespace kiv::cli::auth {
namespace {

// An absent value becomes JSON null, which keeps the key present and distinct from an empty
// string.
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

// Shows that a secret exists and how long it is, never its text: a 40-byte token gives "(set, 40
// chars)". An empty value reads as unset even when `set` is true.
std::string FormatSecret(std::string_view value, bool set) {
  if (!set || value.empty()) return "(unset)";
  return fmt::format("(set, {} chars)", value.size());
}

// Below an hour the seconds are kept; from an hour on the time is rounded to the nearest minute,
// so 3629 becomes 3600 and 3630 becomes 3660.
std::string FormatRemaining(int64_t seconds) {
  if (seconds <= 0) return "expired " + FormatWhole(-seconds) + " ago";
  if (seconds < 3600) return "in " + FormatWhole(seconds);
  return "in " + FormatWhole((seconds + 30) / 60 * 60);
}

// Gathers the facts in two steps, around the reading of a piped credential, then prints them as
// text or as one JSON object.
base::Status AuthStatus(CommandRun& run) {
  output::RootOutputFlags flags{.format_set = run.IsSet("format"),
                                .format = run.String("format"),
                                .raw_output = run.Bool("raw-output"),
                                .transform = run.String("transform"),
                                .explorer = run.root().explorer};
  output::ShowJSONOpts opts;
  const bool json_mode = output::RequestedJSON(flags, "auth status", &opts);
  StatusFacts facts = LoadProfileFacts(run);
  // Needs only the profile facts, so it appears even when applying the piped credential fails.
  if (!json_mode) run.io().out(StatusHeader(facts));
  // Must come before GatherSources, which would otherwise choose a credential without the piped
  // one.
  KIV_RETURN_IF_ERROR(clientopts::ApplyStdinCredential(run));
  GatherSources(run, facts);
  if (!json_mode) {
    run.io().out(StatusSections(run, facts));
    return {};
  }

  std::optional<std::string> name, org, expires;
  if (facts.credential != ActiveCredential::kNone) {
    name = std::string(CredentialName(facts.credential));
  }
  // Filled in only when the stored login is the credential in use. With an API key overriding it,
  // organization_id and expires_at are null.
  if (const clientopts::StoredCredentials* stored = facts.Stored();
      facts.ProfileActive() && stored) {
    if (!stored->organization_uuid.empty()) org = stored->organization_uuid;
    // Zero means that no expiry is recorded, so the report shows null and not a date in 1970.
    if (stored->expires_at != 0) {
      expires = base::FormatTime(base::kRfc3339Layout, base::Time::FromUnix(stored->expires_at));
    }
  }
  std::string text = "{\"active_profile\":";
  json::AppendString(text, facts.active.name);
  text += ",\"config_dir\":";
  json::AppendString(text, facts.active.dir);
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

}  // namespace kiv::cli::auth
