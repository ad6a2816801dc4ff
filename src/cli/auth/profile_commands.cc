// The `profile` commands: list the profiles, choose the active one, read or edit one setting.
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>

#include <kiv/base/quote.h>
#include <kiv/json/document.h>
#include <kiv/json/indent.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/auth/config_lock.h>

#include "cli/auth/commands.h"
#include "cli/auth/resolve.h"
#include "cli/clientopts/base_url.h"
#include "cli/clientopts/profiles.h"
#include "cli/listprint/list_printer.h"
#include "cli/output/show_json.h"

namespace kiv::cli::auth {
namespace {

// The names `profile get` accepts. All but scope are looked up at the top level of the encoded
// config.
constexpr std::string_view kConfigKeys[] = {"authentication", "base_url", "organization_id",
                                            "workspace_id", "scope"};

// One row of the JSON listing, for example {"name":"work","active":true}. The name goes through
// AppendString, so quotes in it are escaped.
struct ProfileListItem {
  std::string name;
  bool active = false;
  base::Result<std::string> ToJSON() const {
    std::string out = "{\"name\":";
    json::AppendString(out, name);
    out += active ? ",\"active\":true}" : ",\"active\":false}";
    return out;
  }
};

// Feeds the names, already read from disk, to the JSON printer one at a time. Next() must return
// true before Current() holds a row; until then it is an empty item. Err() has nothing to report
// because no loading happens during iteration.
class ProfileIterator {
 public:
  ProfileIterator(std::vector<std::string> names, std::string active)
      : names_(std::move(names)), active_(std::move(active)) {}
  bool Next() {
    if (next_ >= names_.size()) return false;
    current_ = {names_[next_], names_[next_] == active_};
    ++next_;
    return true;
  }
  const ProfileListItem& Current() const { return current_; }
  std::optional<base::Error> Err() const { return std::nullopt; }

 private:
  std::vector<std::string> names_;
  std::string active_;
  size_t next_ = 0;
  ProfileListItem current_;
};

// Object keys sorted, two-space indent, as a generic map encoding gives.
void AppendSorted(std::string& out, json::View v, int depth) {
  // Members are indented one level deeper than the bracket that closes them: at depth 0 that is
  // two spaces for members and none for the closing brace.
  std::string pad(2 * (depth + 1), ' ');
  std::string close(2 * depth, ' ');
  if (v.IsObject()) {
    std::map<std::string, json::View> members;
    // The map does the sorting, by byte order of the keys. A key that occurs twice is written
    // once, with the value visited last.
    for (json::View m : v) members[m.key()] = m;
    if (members.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [k, m] : members) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      json::AppendString(out, k);
      out += ": ";
      AppendSorted(out, m, depth + 1);
    }
    out += "\n" + close + "}";
  } else if (v.IsArray()) {
    if (v.size() == 0) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (json::View e : v) {
      if (!first) out += ",\n";
      first = false;
      out += pad;
      AppendSorted(out, e, depth + 1);
    }
    out += "\n" + close + "]";
  } else {
    // Strings, numbers, booleans and null are copied in their source spelling, so a number is not
    // reformatted on the way.
    out += v.RawJSON();
  }
}

}  // namespace

// Makes a profile active after checking that it can be required from the config directory. The
// confirmation goes to err, leaving out empty.
base::Status ProfileActivate(CommandRun& run) {
  if (run.args().size() != 1) return base::Fail("usage: kiv profile activate <name>");
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  const std::string& name = run.args()[0];
  // Taken before the check, so the check and the change of the active profile happen under one
  // lock, held until the function returns.
  KIV_ASSIGN_OR_RETURN(base::FileLock lock, sdk::auth::LockConfigDir(active.dir));
  KIV_RETURN_IF_ERROR(clientopts::RequireProfile(active.dir, name));
  KIV_RETURN_IF_ERROR(sdk::auth::SetActiveProfile(active.dir, name));
  run.io().err(fmt::format("✓ Active profile set to {}.\n", base::Quote(name)));
  return {};
}

// Prints the names as JSON when the output flags ask for it, else as text lines with "*" before
// the active one. If the active name is not among the stored profiles, no line is marked.
base::Status ProfileList(CommandRun& run) {
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  KIV_ASSIGN_OR_RETURN(std::vector<std::string> names, sdk::auth::ListProfiles(active.dir));
  output::RootOutputFlags flags{.format_set = run.IsSet("format"),
                                .format = run.String("format"),
                                .raw_output = run.Bool("raw-output"),
                                .transform = run.String("transform"),
                                .explorer = run.root().explorer};
  output::ShowJSONOpts opts;
  // Decided before the empty check, so a JSON request with no profiles goes to the JSON printer
  // and not to the login note.
  if (output::RequestedJSON(flags, "profile list", &opts)) {
    opts.environment = &run.env();
    // Moving names is fine here because this branch returns; the text form below still needs them.
    return listprint::ShowJSONIterator(ProfileIterator(std::move(names), active.name), -1,
                                       std::move(opts));
  }
  if (names.empty()) {
    run.io().err("(no profiles — run `kiv auth login`)\n");
    return {};
  }
  std::string out;
  for (const std::string& name : names) {
    out += fmt::format("{} {}\n", name == active.name ? "*" : " ", name);
  }
  run.io().out(out);
  return {};
}

// Without an argument prints the whole encoded config, otherwise a single field of it. Strings
// come out bare, objects and arrays as sorted indented JSON, other values as their raw JSON.
base::Status ProfileGet(CommandRun& run) {
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  KIV_ASSIGN_OR_RETURN(sdk::auth::Config config,
                       sdk::auth::LoadProfile(active.dir, active.name, run.env()));
  base::Result<std::string> encoded = sdk::auth::EncodeConfig(config);
  if (!encoded) return base::Fail(base::Error::Wrap("marshal profile config", encoded.error()));
  if (run.args().empty()) {
    run.io().out(*encoded + "\n");
    return {};
  }
  const std::string& key = run.args()[0];
  // Checked against the list first, so that a misspelt key is an error while a known field that is
  // not set prints an empty line.
  bool known = false;
  for (std::string_view k : kConfigKeys) known = known || k == key;
  if (!known)
    return base::Fail(fmt::format("no such field {} in profile config", base::Quote(key)));
  // Scope sits inside the user login settings and not at the top level, so the lookup below would
  // miss it. A profile without such settings prints an empty line.
  if (key == "scope") {
    const auto& auth = config.authentication;
    run.io().out((auth && auth->user_oauth ? auth->user_oauth->scope : "") + "\n");
    return {};
  }
  json::Document doc = json::Document::Parse(std::move(*encoded));
  json::View value = doc.root().Get(key);
  std::string out;
  if (value.IsObject() || value.IsArray()) {
    AppendSorted(out, value, 0);
  } else if (value.IsString()) {
    out = value.String();
  } else if (value.exists()) {
    out = std::string(value.RawJSON());
  }
  run.io().out(out + "\n");
  return {};
}

// Loads the active profile's config, changes one field in memory and saves the whole config. Each
// rejected key or value returns before the save, so the file is then left as it was.
base::Status ProfileSet(CommandRun& run) {
  if (run.args().size() != 2) return base::Fail("usage: kiv profile set <key> <value>");
  const std::string& key = run.args()[0];
  const std::string& value = run.args()[1];
  clientopts::ActiveProfile active = clientopts::FindActiveProfile(run);
  // Held from the read to the write, so that a concurrent set of another field is not undone.
  KIV_ASSIGN_OR_RETURN(base::FileLock lock, sdk::auth::LockConfigDir(active.dir));
  // Loading with the variable would copy it into the file.
  KIV_ASSIGN_OR_RETURN(sdk::auth::Config config,
                       clientopts::LoadProfile(active.dir, active.name,
                                               {.value = std::nullopt, .used = false}, run.env()));
  // A reference, so edits through it change the config that is saved below.
  auto& auth = config.authentication;
  // A path equal to the default is blanked before saving. AuthPrintCredentials treats an empty
  // path as the default one, so the meaning stays the same and the file does not pin the
  // directory.
  if (auth &&
      auth->credentials_path == sdk::auth::ProfileCredentialsPath(active.dir, active.name)) {
    auth->credentials_path.clear();
  }
  bool cleared_workspace = false;
  if (key == "base_url") {
    config.base_url = value;
  } else if (key == "workspace_id") {
    config.workspace_id = value;
  } else if (key == "organization_id") {
    // A workspace belongs to one organization, so moving from organization A to B drops it, while
    // setting A again keeps it. The flag makes the message below tell the user.
    if (value != config.organization_id && !config.workspace_id.empty()) {
      config.workspace_id.clear();
      cleared_workspace = true;
    }
    config.organization_id = value;
  } else if (key == "scope" || key == "client_id" || key == "console_url") {
    // These three settings live in the user login block, which other authentication types do not
    // have. The check also guards the dereferences that follow.
    if (!auth || auth->type != sdk::auth::kUserOAuth || !auth->user_oauth) {
      return base::Fail(fmt::format(
          "{} can only be set on user_oauth profiles (run `kiv auth login` first)", key));
    }
    if (key == "scope") auth->user_oauth->scope = value;
    if (key == "client_id") auth->user_oauth->client_id = value;
    if (key == "console_url") auth->user_oauth->console_url = TrimTrailingSlashes(value);
  } else {
    return base::Fail(fmt::format(
        "unsupported key {} (one of: workspace_id, base_url, organization_id, scope, client_id, "
        "console_url)",
        base::Quote(key)));
  }
  KIV_RETURN_IF_ERROR(sdk::auth::SaveProfile(active.dir, active.name, config));
  std::string out =
      fmt::format("✓ Set {}={} on profile {}.\n", key, value, base::Quote(active.name));
  if (cleared_workspace) {
    out +=
        "  Cleared workspace_id — it was scoped to the previous organization. Set one for the new "
        "org with: kiv profile set workspace_id <id>\n";
  }
  run.io().err(out);
  return {};
}

}  // namespace kiv::cli::auth
