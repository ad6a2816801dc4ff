/*
 * Turns profile and credentials files into structs and back, and finds them on disk. Loading
 * validates the name, reads and decodes the file, and only then fills empty settings from the
 * environment, so a value in the file wins over a variable. Saving validates, encodes and replaces
 * the file through WriteFileAtomic. LoadProfile and SaveProfile validate a name before they build
 * a path from it, because the path helpers join whatever they are given. No loaded profile is
 * kept, so each load reads the file again.
 */
#include "kiv/sdk/auth/profile.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/staged_file.h>
#include <kiv/base/warn_once.h>
#include <kiv/json/scanner.h>
#include <kiv/sdk/auth/json_fields.h>

namespace kiv::sdk::auth {
namespace {

constexpr std::string_view kEmptyDirError =
    "config dir is empty (DefaultDir returned empty; set QUORVELID_CONFIG_DIR)";

// `key`, not the text, decides what counts as the same warning; the "config:" prefix keeps these
// keys apart from those of other WarnOnce callers.
void ConfigWarnOnce(const std::string& key, const std::string& text) {
  base::WarnOnce("config:" + key, "quorvelid-sdk/config: " + text);
}

// Explicit ASCII ranges give the same answer in every locale, and the bytes of a non-ASCII letter
// in UTF-8 fall outside them.
bool NameCharAllowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// An empty variable counts as unset here, whereas QUORVELID_CONFIG_DIR and QUORVELID_PROFILE are
// taken even when empty.
void FillFromEnv(const base::Environment& env, std::string& field, const char* variable) {
  if (!field.empty()) return;
  auto value = env.Get(variable);
  if (value && !value->empty()) field = *value;
}

// Precondition: `config.authentication` holds a value, which LoadProfile checks before the call.
// Filled values look the same as those from the file, so a Config that is loaded and then passed
// to SaveProfile writes them to disk.
void FillMissingFromEnv(Config& config, const std::optional<std::string>& base_url,
                        const base::Environment& env) {
  if (config.base_url.empty() && base_url && !base_url->empty()) config.base_url = *base_url;
  FillFromEnv(env, config.organization_id, "QUORVELID_ORGANIZATION_ID");
  FillFromEnv(env, config.workspace_id, "QUORVELID_WORKSPACE_ID");
  AuthenticationInfo& auth = *config.authentication;
  if (auth.type == kUserOAuth && auth.user_oauth) {
    FillFromEnv(env, auth.user_oauth->scope, "QUORVELID_SCOPE");
  } else if (auth.type == kOIDCFederation && auth.oidc_federation) {
    OIDCFederation& f = *auth.oidc_federation;
    FillFromEnv(env, f.federation_rule_id, "QUORVELID_FEDERATION_RULE_ID");
    FillFromEnv(env, f.service_account_id, "QUORVELID_SERVICE_ACCOUNT_ID");
    FillFromEnv(env, f.scope, "QUORVELID_SCOPE");
    // The variable applies only when the profile has no identity_token at all. One with an empty
    // path still counts as present and is left as it is.
    if (!f.identity_token) {
      auto path = env.Get("QUORVELID_IDENTITY_TOKEN_FILE");
      if (path && !path->empty()) f.identity_token = IdentityTokenConfig{"file", *path};
    }
  }
}

// `type` is read first because it selects which fields are decoded and which names count as known.
// An absent, null or empty type is an error, as is any type but the two handled, so on success
// exactly one of user_oauth and oidc_federation is set.
base::Result<AuthenticationInfo> DecodeAuthentication(json::View block) {
  if (!block.IsObject()) {
    return base::Fail(KindError(block, "authentication", "an object"));
  }
  AuthenticationInfo info;
  KIV_RETURN_IF_ERROR(ReadString(block, "type", info.type));
  if (info.type.empty()) return base::Fail("authentication.type is required");

  static const std::set<std::string, std::less<>> kUserKnown = {
      "type", "credentials_path", "client_id", "scope", "console_url"};
  static const std::set<std::string, std::less<>> kFederationKnown = {
      "type", "credentials_path", "federation_rule_id", "service_account_id", "identity_token",
      "scope"};
  // Both accepted branches set this and the remaining one returns, so the loop over the members
  // below never meets a null pointer.
  const std::set<std::string, std::less<>>* known = nullptr;

  // Puts the authentication type in front of a field's error and keeps the original as its cause,
  // so the message names both the type and the offending key.
  auto wrap = [&](const base::Error& e) {
    return base::Fail(base::Error::WithCause(
        fmt::format("authentication.type {}: {}", base::Quote(info.type), e.message()), e));
  };
  if (info.type == kUserOAuth) {
    known = &kUserKnown;
    UserOAuth u;
    // The explicit std::pair in the first element gives the list its element type; the bare braces
    // after it have no type of their own and convert to it. A new entry can go anywhere after the
    // first.
    for (auto [key, field] : {std::pair{"credentials_path", &info.credentials_path},
                              {"client_id", &u.client_id},
                              {"scope", &u.scope},
                              {"console_url", &u.console_url}}) {
      if (auto s = ReadString(block, key, *field); !s) return wrap(s.error());
    }
    info.user_oauth = u;
  } else if (info.type == kOIDCFederation) {
    known = &kFederationKnown;
    OIDCFederation f;
    for (auto [key, field] : {std::pair{"credentials_path", &info.credentials_path},
                              {"federation_rule_id", &f.federation_rule_id},
                              {"service_account_id", &f.service_account_id},
                              {"scope", &f.scope}}) {
      if (auto s = ReadString(block, key, *field); !s) return wrap(s.error());
    }
    json::View token = Member(block, "identity_token");
    // A null token is treated as absent, so FillMissingFromEnv may still supply one. An empty
    // object does set the token, with empty source and path; the value of `source` is not checked
    // here.
    if (token.exists() && !token.IsNull()) {
      if (!token.IsObject()) {
        return wrap(KindError(token, "identity_token", "an object"));
      }
      IdentityTokenConfig t;
      if (auto s = ReadString(token, "source", t.source); !s) return wrap(s.error());
      if (auto s = ReadString(token, "path", t.path); !s) return wrap(s.error());
      f.identity_token = t;
    }
    info.oidc_federation = f;
  } else {
    return base::Fail(fmt::format("authentication.type {} is not a known authentication type",
                                  base::Quote(info.type)));
  }
  // An unknown field gives a warning, not an error, so a profile with additional fields still
  // loads. The warning key is made of type and field name without the profile, so two profiles
  // with the same unknown field share one warning.
  for (json::View m : block) {
    std::string name = m.key();
    if (known->count(name) == 0) {
      ConfigWarnOnce("unknown-auth-field:" + info.type + ":" + name,
                     fmt::format("profile authentication.{}: unknown field {} (ignored)", info.type,
                                 base::Quote(name)));
    }
  }
  return info;
}

// The struct matching `type` must be set and the other one must not be, which is the shape
// DecodeAuthentication produces. The result is compact text; EncodeConfig embeds it and indents
// the whole.
base::Result<std::string> EncodeAuthentication(const AuthenticationInfo& a) {
  const std::string q = base::Quote(a.type);
  if (a.type.empty()) return base::Fail("AuthenticationInfo.Type is required");
  std::string out = "{";
  bool first = true;
  if (a.type == kUserOAuth) {
    if (!a.user_oauth)
      return base::Fail(fmt::format("AuthenticationInfo.Type={} requires UserOAuth", q));
    if (a.oidc_federation) {
      return base::Fail(fmt::format("AuthenticationInfo.Type={} must not set OIDCFederation", q));
    }
    AppendStringMember(out, first, "type", a.type);
    if (!a.credentials_path.empty())
      AppendStringMember(out, first, "credentials_path", a.credentials_path);
    const UserOAuth& u = *a.user_oauth;
    if (!u.client_id.empty()) AppendStringMember(out, first, "client_id", u.client_id);
    if (!u.scope.empty()) AppendStringMember(out, first, "scope", u.scope);
    if (!u.console_url.empty()) AppendStringMember(out, first, "console_url", u.console_url);
  } else if (a.type == kOIDCFederation) {
    if (!a.oidc_federation) {
      return base::Fail(fmt::format("AuthenticationInfo.Type={} requires OIDCFederation", q));
    }
    if (a.user_oauth)
      return base::Fail(fmt::format("AuthenticationInfo.Type={} must not set UserOAuth", q));
    AppendStringMember(out, first, "type", a.type);
    if (!a.credentials_path.empty())
      AppendStringMember(out, first, "credentials_path", a.credentials_path);
    const OIDCFederation& f = *a.oidc_federation;
    // Written even when empty, unlike the optional fields around it. An empty string reads back
    // like an absent member: the field stays empty and QUORVELID_FEDERATION_RULE_ID can fill it.
    AppendStringMember(out, first, "federation_rule_id", f.federation_rule_id);
    if (!f.service_account_id.empty()) {
      AppendStringMember(out, first, "service_account_id", f.service_account_id);
    }
    if (f.identity_token) {
      // The nested object needs its own comma flag, and it is appended raw because
      // AppendStringMember would turn the whole object into a quoted string.
      std::string token = "{";
      bool tfirst = true;
      AppendStringMember(token, tfirst, "source", f.identity_token->source);
      if (!f.identity_token->path.empty())
        AppendStringMember(token, tfirst, "path", f.identity_token->path);
      token += '}';
      AppendRawMember(out, first, "identity_token", token);
    }
    if (!f.scope.empty()) AppendStringMember(out, first, "scope", f.scope);
  } else {
    return base::Fail(
        fmt::format("AuthenticationInfo.Type {} is not a known authentication type", q));
  }
  out += '}';
  return out;
}

base::Result<std::string> Indented(const std::string& compact) {
  return json::Indent(compact, "", "  ");
}

// The directory is tested first, so when both arguments are empty the error is about the
// directory.
base::Status ValidateDirAndProfile(std::string_view dir, std::string_view name) {
  if (dir.empty()) return base::Fail(std::string(kEmptyDirError));
  return ValidateProfileName(name);
}

base::Error Prefixed(std::string_view prefix, const base::Error& e) {
  return base::Error::Wrap(prefix, e);
}

}  // namespace

// A set but empty QUORVELID_CONFIG_DIR ends the search with "", which LoadProfile, ListProfiles
// and SaveProfile then refuse. An empty XDG_CONFIG_HOME is skipped instead, and the home directory
// is tried.
std::string DefaultDir(const base::Environment& env) {
  if (auto dir = env.Get("QUORVELID_CONFIG_DIR")) return *dir;
  if (auto xdg = env.Get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return base::path::Join({*xdg, "quorvelid"});
  }
  auto home = base::HomeDir(env);
  if (!home || home->empty()) return "";
  return base::path::Join({*home, ".config", "quorvelid"});
}

std::string ProfilesDir(std::string_view dir) { return base::path::Join({dir, "configs"}); }
std::string CredentialsDir(std::string_view dir) { return base::path::Join({dir, "credentials"}); }
std::string ActiveConfigPath(std::string_view dir) {
  return base::path::Join({dir, "active_config"});
}
// The name is joined unchecked, and one such as `../x` would lead out of configs/, so pass only
// names that ValidateProfileName accepts.
std::string ProfilePath(std::string_view dir, std::string_view name) {
  return base::path::Join({ProfilesDir(dir), std::string(name) + ".json"});
}
std::string ProfileCredentialsPath(std::string_view dir, std::string_view name) {
  return base::path::Join({CredentialsDir(dir), std::string(name) + ".json"});
}

// A name becomes a file name and must stay a single path component: `a.b` passes, `a/b` and `a b`
// fail. `.` and `..` need their own test because dots are allowed characters. The separator test
// only gives a clearer message, as the character test would reject both separators too.
base::Status ValidateProfileName(std::string_view name) {
  if (name.empty()) return base::Fail("profile name is empty");
  if (name == "." || name == "..") {
    return base::Fail(fmt::format("profile name {} is not allowed", base::Quote(name)));
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return base::Fail(
        fmt::format("profile name {} must not contain path separators", base::Quote(name)));
  }
  if (!std::all_of(name.begin(), name.end(), NameCharAllowed)) {
    return base::Fail(fmt::format(
        "profile name {} contains disallowed characters (allowed: letters, digits, '_', '.', '-')",
        base::Quote(name)));
  }
  return {};
}

// The name is returned unvalidated, so check it before use as LoadConfig does. Trimming removes
// the line break that SetActiveProfile writes. An unreadable or blank active_config gives
// "default", but an empty QUORVELID_PROFILE is returned as it is and makes LoadConfig fail.
std::string ResolveProfile(std::string_view dir, const base::Environment& env) {
  if (auto name = env.Get("QUORVELID_PROFILE")) return *name;
  if (auto content = base::ReadFile(ActiveConfigPath(dir))) {
    std::string name(base::TrimSpace(*content));
    if (!name.empty()) return name;
  }
  return "default";
}

// A config without authentication is accepted here; LoadProfile is what requires it. Unknown
// members at this level are passed over silently, unlike those inside authentication.
base::Result<Config> DecodeConfig(std::string_view text) {
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(text));
  json::View root = doc.root();
  Config c;
  for (auto [key, field] : {std::pair{"version", &c.version},
                            {"base_url", &c.base_url},
                            {"organization_id", &c.organization_id},
                            {"workspace_id", &c.workspace_id}}) {
    KIV_RETURN_IF_ERROR(ReadString(root, key, *field));
  }
  json::View block = Member(root, "authentication");
  if (block.exists() && !block.IsNull()) {
    KIV_ASSIGN_OR_RETURN(auto info, DecodeAuthentication(block));
    c.authentication = std::move(info);
  }
  return c;
}

// Missing authentication is written as null, which DecodeConfig reads back as absent, while empty
// strings are left out. The order of the calls fixes the order of the members in the file.
base::Result<std::string> EncodeConfig(const Config& c) {
  std::string out = "{";
  bool first = true;
  if (!c.version.empty()) AppendStringMember(out, first, "version", c.version);
  if (c.authentication) {
    KIV_ASSIGN_OR_RETURN(auto auth, EncodeAuthentication(*c.authentication));
    AppendRawMember(out, first, "authentication", auth);
  } else {
    AppendRawMember(out, first, "authentication", "null");
  }
  if (!c.base_url.empty()) AppendStringMember(out, first, "base_url", c.base_url);
  if (!c.organization_id.empty())
    AppendStringMember(out, first, "organization_id", c.organization_id);
  if (!c.workspace_id.empty()) AppendStringMember(out, first, "workspace_id", c.workspace_id);
  out += '}';
  return Indented(out);
}

// The version and type are constants, and access_token is written even when empty. The other
// strings are omitted when empty, which DecodeCredentials reads back as empty.
std::string EncodeCredentials(const Credentials& c) {
  std::string out = "{";
  bool first = true;
  AppendStringMember(out, first, "version", "1.0");
  AppendStringMember(out, first, "type", "oauth_token");
  AppendStringMember(out, first, "access_token", c.access_token);
  // An unset expiry must be omitted, not written as 0: a 0 would read back as an expiry at the
  // epoch instead of "never expires".
  if (c.expires_at) AppendRawMember(out, first, "expires_at", std::to_string(*c.expires_at));
  auto opt = [&](std::string_view key, const std::string& value) {
    if (!value.empty()) AppendStringMember(out, first, key, value);
  };
  opt("refresh_token", c.refresh_token);
  opt("scope", c.scope);
  opt("organization_uuid", c.organization_uuid);
  opt("organization_name", c.organization_name);
  opt("account_email", c.account_email);
  opt("workspace_id", c.workspace_id);
  opt("workspace_name", c.workspace_name);
  out += '}';
  // The text is ours and valid, so indenting cannot fail.
  return Indented(out).value_or(out);
}

// A missing or empty type is accepted, but any other than "oauth_token" is refused before a token
// is read. The version is not examined, and a missing access_token is no error, so callers must
// test for an empty one.
base::Result<Credentials> DecodeCredentials(std::string_view text) {
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(text));
  json::View root = doc.root();
  std::string type;
  KIV_RETURN_IF_ERROR(ReadString(root, "type", type));
  if (!type.empty() && type != "oauth_token") {
    return base::Fail(fmt::format("credentials: unknown type {}", base::Quote(type)));
  }
  Credentials c;
  for (auto [key, field] : {std::pair{"access_token", &c.access_token},
                            {"refresh_token", &c.refresh_token},
                            {"scope", &c.scope},
                            {"organization_uuid", &c.organization_uuid},
                            {"organization_name", &c.organization_name},
                            {"account_email", &c.account_email},
                            {"workspace_id", &c.workspace_id},
                            {"workspace_name", &c.workspace_name}}) {
    KIV_RETURN_IF_ERROR(ReadString(root, key, *field));
  }
  KIV_RETURN_IF_ERROR(ReadInt(root, "expires_at", c.expires_at));
  return c;
}

base::Result<Config> LoadProfile(std::string_view dir, std::string_view name,
                                 const base::Environment& env) {
  return LoadProfile(dir, name, env.Get("QUORVELID_BASE_URL"), env);
}

base::Result<Config> LoadProfile(std::string_view dir, std::string_view name,
                                 const std::optional<std::string>& base_url,
                                 const base::Environment& env) {
  if (auto valid = ValidateProfileName(name); !valid) {
    return base::Fail(base::Error::WithCause(
        fmt::format("invalid profile {}: {}", base::Quote(name), valid.error().message()),
        valid.error()));
  }
  // An empty directory would read configs/ relative to wherever the process happens to run.
  if (dir.empty()) return base::Fail(std::string(kEmptyDirError));
  const std::string path = ProfilePath(dir, name);
  auto text = base::ReadFile(path);
  if (!text) {
    return base::Fail(base::Error::WithCause(
        fmt::format("failed to read config file {}: {}", base::Quote(path), text.error().message()),
        text.error()));
  }
  auto config = DecodeConfig(*text);
  if (!config) {
    return base::Fail(
        base::Error::WithCause(fmt::format("failed to parse config file {}: {}", base::Quote(path),
                                           config.error().message()),
                               config.error()));
  }
  // This has to precede the steps below, which dereference `authentication`.
  if (!config->authentication) {
    return base::Fail(fmt::format("config file {} is missing authentication", base::Quote(path)));
  }
  // With `/c` and `dev` the default is `/c/credentials/dev.json`. A path given in the file is kept
  // as written, even a relative one.
  if (config->authentication->credentials_path.empty()) {
    config->authentication->credentials_path = ProfileCredentialsPath(dir, name);
  }
  FillMissingFromEnv(*config, base_url, env);
  return config;
}

base::Result<Config> LoadConfig(const base::Environment& env) {
  const std::string dir = DefaultDir(env);
  const std::string name = ResolveProfile(dir, env);
  // LoadProfile checks the name again; checking here lets the error say that the name came from
  // the environment or active_config and not from an argument.
  if (auto valid = ValidateProfileName(name); !valid) {
    return base::Fail(base::Error::Wrap("invalid profile name from resolution", valid.error()));
  }
  return LoadProfile(dir, name, env);
}

base::Result<std::vector<std::string>> ListProfiles(std::string_view dir) {
  if (dir.empty()) return base::Fail(std::string(kEmptyDirError));
  const std::string configs = ProfilesDir(dir);
  DIR* d = ::opendir(configs.c_str());
  if (d == nullptr) {
    // Only ENOENT means "no profiles". Other errors, such as a lack of permission, are reported,
    // so an unreadable folder is not taken for an empty one.
    if (errno == ENOENT) return std::vector<std::string>{};
    return base::Fail(base::PathError("open", configs, errno));
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string entry = e->d_name;
    // ".json" has 5 characters, so an entry named just that is dropped, as its profile name would
    // be empty; `dev.json` has 8 and yields `dev`.
    if (entry.size() <= 5 || !entry.ends_with(".json")) continue;
    // lstat does not follow links, so a symbolic link is listed even if it dangles or leads to a
    // directory. An entry removed since readdir fails here and is skipped. Names are not
    // validated: `a b.json` is listed as `a b`, which LoadProfile refuses.
    struct stat st;
    if (::lstat(base::path::Join({configs, entry}).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    names.push_back(entry.substr(0, entry.size() - 5));
  }
  ::closedir(d);
  // readdir promises no order. The comparison is by byte, so `Z` comes before `a`.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The profile files' temporary name: the base name, a random number and ".tmp".
std::string ProfileTempName(std::string_view base_name) {
  // The ".tmp" ending keeps a leftover such as `dev.json.123.tmp` out of ListProfiles, which takes
  // only names ending in ".json".
  return fmt::format("{}.{}.tmp", base_name, static_cast<uint32_t>(base::RandomBits()));
}

}  // namespace

// lstat examines the link itself, where stat would follow it. A rename onto a link would replace
// the link and leave the file behind it unchanged, hence the refusal. For a first write lstat
// fails and the write goes ahead. base::WriteFileAtomic takes the two modes in the opposite order,
// and as both are plain integers the compiler would not notice a swap.
base::Status WriteFileAtomic(const std::string& path, std::string_view data, unsigned dir_mode,
                             unsigned file_mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return base::Fail(fmt::format("refusing to write {}: target is a symlink", path));
  }
  return base::WriteFileAtomic(path, data, file_mode, dir_mode, ProfileTempName);
}

base::Status SaveProfile(std::string_view dir, std::string_view name, const Config& config) {
  if (auto valid = ValidateDirAndProfile(dir, name); !valid) {
    return base::Fail(Prefixed("SaveProfile", valid.error()));
  }
  if (!config.authentication) return base::Fail("SaveProfile: cfg.AuthenticationInfo is required");
  // Changes go to a copy, so the caller's config keeps its own version and path. The version
  // written is "1.0" whatever the caller had set.
  Config copy = config;
  copy.version = "1.0";
  // A default path is left out and LoadProfile derives it again, so a directory moved from `/c` to
  // `/d` finds `/d/credentials/dev.json`. The comparison is textual: another spelling of the same
  // path is written out.
  if (copy.authentication->credentials_path == ProfileCredentialsPath(dir, name)) {
    copy.authentication->credentials_path.clear();
  }
  auto text = EncodeConfig(copy);
  if (!text) return base::Fail(Prefixed("SaveProfile: marshal", text.error()));
  const std::string path = ProfilePath(dir, name);
  if (auto w = WriteFileAtomic(path, *text, 0755, 0644); !w) {
    return base::Fail(base::Error::WithCause(
        fmt::format("SaveProfile: write {}: {}", base::Quote(path), w.error().message()),
        w.error()));
  }
  return {};
}

// Takes a path and not a profile name, because a profile can set its own credentials_path.
base::Status WriteCredentials(std::string_view path, const Credentials& credentials) {
  if (path.empty()) return base::Fail("WriteCredentials: path is empty");
  // The modes are owner-only because this file holds the access and refresh tokens; the settings
  // files, which have no field for either, use 0755 and 0644.
  if (auto w = WriteFileAtomic(std::string(path), EncodeCredentials(credentials), 0700, 0600); !w) {
    return base::Fail(base::Error::WithCause(
        fmt::format("WriteCredentials: write {}: {}", base::Quote(path), w.error().message()),
        w.error()));
  }
  return {};
}

// Whether the profile exists is not checked; a missing one shows when LoadProfile fails to read
// it. QUORVELID_PROFILE still takes precedence over the name stored here.
base::Status SetActiveProfile(std::string_view dir, std::string_view name) {
  if (auto valid = ValidateDirAndProfile(dir, name); !valid) {
    return base::Fail(Prefixed("SetActiveProfile", valid.error()));
  }
  const std::string path = ActiveConfigPath(dir);
  if (auto w = WriteFileAtomic(path, std::string(name) + "\n", 0755, 0644); !w) {
    return base::Fail(base::Error::WithCause(
        fmt::format("SetActiveProfile: write {}: {}", base::Quote(path), w.error().message()),
        w.error()));
  }
  return {};
}

}  // namespace kiv::sdk::auth
