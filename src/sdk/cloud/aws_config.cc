#include "sdk/cloud/aws_config.h"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "base/env.h"
#include "base/files.h"
#include "base/gopath.h"
#include "base/time.h"
#include "sdk/auth/json_fields.h"

namespace sdk::cloud {
namespace {

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

std::string EnvOr(const char* name, std::string fallback) {
  auto v = base::GetEnv(name);
  return v && !v->empty() ? *v : fallback;
}

std::string HomePath(std::initializer_list<std::string_view> parts) {
  auto home = base::HomeDir();
  if (!home) return "";
  std::string p = *home;
  for (auto part : parts) p = base::path::Join({p, part});
  return p;
}

std::string CredentialsFilePath() {
  return EnvOr("AWS_SHARED_CREDENTIALS_FILE", HomePath({".aws", "credentials"}));
}
std::string ConfigFilePath() { return EnvOr("AWS_CONFIG_FILE", HomePath({".aws", "config"})); }

IniFile ReadIni(const std::string& path) {
  if (path.empty()) return {};
  auto text = base::ReadFile(path);
  return text ? ParseIni(*text) : IniFile{};
}

const std::map<std::string, std::string>* Section(const IniFile& ini, const std::string& name) {
  auto it = ini.find(name);
  return it == ini.end() ? nullptr : &it->second;
}

std::string Get(const std::map<std::string, std::string>* section, const std::string& key) {
  if (section == nullptr) return "";
  auto it = section->find(key);
  return it == section->end() ? "" : it->second;
}

std::string ProfileName(const std::string& profile) {
  return !profile.empty() ? profile : EnvOr("AWS_PROFILE", "default");
}

const std::map<std::string, std::string>* ConfigSection(const IniFile& config,
                                                        const std::string& profile) {
  if (profile == "default") {
    if (auto* s = Section(config, "default")) return s;
  }
  return Section(config, "profile " + profile);
}

class StaticProvider : public AwsCredentialsProvider {
 public:
  explicit StaticProvider(AwsCredentials c) : credentials_(std::move(c)) {}
  base::Result<AwsCredentials> Retrieve(const base::Context&) override { return credentials_; }

 private:
  AwsCredentials credentials_;
};

struct Expiring {
  AwsCredentials credentials;
  std::optional<int64_t> expires_unix;
};

// Runs the profile's credential_process and reads its JSON reply.
base::Result<Expiring> RunCredentialProcess(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return base::Fail("credential_process: cannot start the command");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  if (status != 0) {
    return base::Fail(fmt::format("credential_process: command exited with status {}",
                                  WIFEXITED(status) ? WEXITSTATUS(status) : status));
  }
  auto doc = auth::ParseObject(out);
  if (!doc) return base::Fail(base::Error::Wrap("credential_process: invalid output", doc.error()));
  Expiring e;
  std::string expiration;
  json::View root = doc->root();
  auto s = auth::ReadString(root, "AccessKeyId", e.credentials.access_key_id);
  if (s) s = auth::ReadString(root, "SecretAccessKey", e.credentials.secret_access_key);
  if (s) s = auth::ReadString(root, "SessionToken", e.credentials.session_token);
  if (s) s = auth::ReadString(root, "Expiration", expiration);
  if (!s) return base::Fail(base::Error::Wrap("credential_process: invalid output", s.error()));
  if (e.credentials.access_key_id.empty() || e.credentials.secret_access_key.empty()) {
    return base::Fail("credential_process: output lacks AccessKeyId or SecretAccessKey");
  }
  if (!expiration.empty()) {
    auto t = base::ParseTime(base::kRfc3339Layout, expiration);
    if (!t)
      return base::Fail(base::Error::Wrap("credential_process: invalid Expiration", t.error()));
    e.expires_unix = t->UnixSeconds();
  }
  return e;
}

class ChainProvider : public AwsCredentialsProvider {
 public:
  explicit ChainProvider(std::string profile) : profile_(std::move(profile)) {}

  base::Result<AwsCredentials> Retrieve(const base::Context&) override {
    std::lock_guard lock(mu_);
    const int64_t now = base::Time::Now().UnixSeconds();
    // Renewed five minutes early so a signed request never carries credentials about to lapse.
    if (cached_ && (!cached_->expires_unix || *cached_->expires_unix - 300 > now)) {
      return cached_->credentials;
    }
    auto found = Find();
    if (!found) return base::Fail(found.error());
    cached_ = *found;
    return found->credentials;
  }

 private:
  base::Result<Expiring> Find() {
    AwsCredentials env{EnvOr("AWS_ACCESS_KEY_ID", EnvOr("AWS_ACCESS_KEY", "")),
                       EnvOr("AWS_SECRET_ACCESS_KEY", EnvOr("AWS_SECRET_KEY", "")),
                       EnvOr("AWS_SESSION_TOKEN", "")};
    if (!env.access_key_id.empty() && !env.secret_access_key.empty()) return Expiring{env, {}};
    const std::string profile = ProfileName(profile_);
    IniFile credentials = ReadIni(CredentialsFilePath());
    IniFile config = ReadIni(ConfigFilePath());
    for (const auto* section : {Section(credentials, profile), ConfigSection(config, profile)}) {
      AwsCredentials c{Get(section, "aws_access_key_id"), Get(section, "aws_secret_access_key"),
                       Get(section, "aws_session_token")};
      if (!c.access_key_id.empty() && !c.secret_access_key.empty()) return Expiring{c, {}};
    }
    for (const auto* section : {Section(credentials, profile), ConfigSection(config, profile)}) {
      if (std::string command = Get(section, "credential_process"); !command.empty()) {
        return RunCredentialProcess(command);
      }
    }
    return base::Fail(fmt::format(
        "no AWS credentials found in the environment or in profile \"{}\" of the shared "
        "config files",
        profile));
  }

  std::string profile_;
  std::mutex mu_;
  std::optional<Expiring> cached_;
};

}  // namespace

IniFile ParseIni(std::string_view text) {
  IniFile out;
  std::string section;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(std::string_view(line).substr(1, line.size() - 2));
      // "profile   name" and "profile name" name the same section.
      if (section.rfind("profile", 0) == 0 && section.size() > 7 &&
          (section[7] == ' ' || section[7] == '\t')) {
        section = "profile " + Trim(std::string_view(section).substr(7));
      }
      out[section];
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    out[section][Trim(std::string_view(line).substr(0, eq))] =
        Trim(std::string_view(line).substr(eq + 1));
  }
  return out;
}

std::shared_ptr<AwsCredentialsProvider> StaticCredentials(AwsCredentials credentials) {
  return std::make_shared<StaticProvider>(std::move(credentials));
}

std::shared_ptr<AwsCredentialsProvider> DefaultCredentialsChain(std::string profile) {
  return std::make_shared<ChainProvider>(std::move(profile));
}

base::Result<AwsConfig> LoadDefaultAwsConfig(std::string region, std::string profile) {
  const std::string name = ProfileName(profile);
  IniFile config = ReadIni(ConfigFilePath());
  const auto* section = ConfigSection(config, name);
  if (!profile.empty() && section == nullptr &&
      Section(ReadIni(CredentialsFilePath()), name) == nullptr) {
    return base::Fail(fmt::format("failed to get shared config profile, {}", name));
  }
  AwsConfig out;
  out.region = !region.empty()
                   ? region
                   : EnvOr("AWS_REGION", EnvOr("AWS_DEFAULT_REGION", Get(section, "region")));
  out.credentials = DefaultCredentialsChain(name);
  std::string preference =
      EnvOr("AWS_AUTH_SCHEME_PREFERENCE", Get(section, "auth_scheme_preference"));
  size_t start = 0;
  while (start < preference.size()) {
    size_t comma = preference.find(',', start);
    if (comma == std::string::npos) comma = preference.size();
    std::string item = Trim(std::string_view(preference).substr(start, comma - start));
    if (!item.empty()) out.auth_scheme_preference.push_back(item);
    start = comma + 1;
  }
  return out;
}

}  // namespace sdk::cloud
