/*
 * Finds AWS credentials, region and endpoints the way the AWS tools do, from environment
 * variables, the shared credentials and config files, and the services that issue temporary
 * credentials. LoadDefaultAwsConfig picks profile and region and attaches a ChainProvider, which
 * does nothing until credentials are asked for. Retrieve then serves its cached credentials or
 * runs a new ChainResolver, which reads the files again and walks the sources in a fixed order.
 * One caller at a time renews, without holding the mutex, while the others wait on a condition
 * variable. ParseIni gives both files the form that all the lookups rely on.
 */
#include "kiv/sdk/cloud/aws_config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <kiv/base/ascii.h>
#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_job.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/read_up_to.h>
#include <kiv/base/time.h>
#include <kiv/sdk/cloud/aws_credentials.h>
#include <kiv/sdk/cloud/aws_metadata.h>
#include <kiv/sdk/cloud/aws_sso.h>
#include <kiv/sdk/cloud/aws_sts.h>
#include <kiv/sdk/cloud/credential_fetch.h>

namespace kiv::sdk::cloud {
namespace {

// A variable set to nothing counts as unset. The fallback is worked out by the caller either way,
// so nested calls give an order of preference.
std::string EnvOr(const base::Environment& env, const char* name, std::string fallback) {
  auto v = env.Get(name);
  return v && !v->empty() ? *v : fallback;
}

std::string HomePath(const base::Environment& env, std::initializer_list<std::string_view> parts) {
  auto home = base::HomeDir(env);
  // Without a home folder the path is empty, which ReadIni takes as no file.
  if (!home) return "";
  std::string p = *home;
  for (auto part : parts) p = base::path::Join({p, part});
  return p;
}

std::string CredentialsFilePath(const base::Environment& env) {
  // The variable replaces the whole path, not just the folder.
  return EnvOr(env, "AWS_SHARED_CREDENTIALS_FILE", HomePath(env, {".aws", "credentials"}));
}
std::string ConfigFilePath(const base::Environment& env) {
  return EnvOr(env, "AWS_CONFIG_FILE", HomePath(env, {".aws", "config"}));
}

IniFile ReadIni(const std::string& path) {
  if (path.empty()) return {};
  auto text = base::ReadFile(path);
  // A file that is missing or cannot be read is treated like an empty one, as having no shared
  // files is normal.
  return text ? ParseIni(*text) : IniFile{};
}

const std::map<std::string, std::string>* Section(const IniFile& ini, const std::string& name) {
  auto it = ini.find(name);
  // The pointer leads into `ini` and is valid only as long as that map is.
  return it == ini.end() ? nullptr : &it->second;
}

std::string Get(const std::map<std::string, std::string>* section, const std::string& key) {
  // A missing section, a missing key and an empty value all give "", so lookups can be chained
  // without testing the section first.
  if (section == nullptr) return "";
  auto it = section->find(key);
  return it == section->end() ? "" : it->second;
}

// An explicit name wins, then AWS_PROFILE, then "default". A name already resolved passes through
// unchanged.
std::string ProfileName(const base::Environment& env, const std::string& profile) {
  return !profile.empty() ? profile : EnvOr(env, "AWS_PROFILE", "default");
}

const std::map<std::string, std::string>* ConfigSection(const IniFile& config,
                                                        const std::string& profile) {
  // The config file writes "dev" as [profile dev], but "default" usually as plain [default].
  // [profile default] is used only when the plain form is absent.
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

// Runs the profile's credential_process, in `env`, and reads its JSON reply; the command is
// ended when `ctx` ends first, and not started when it has ended already.
base::Result<TimedCredentials> RunCredentialProcess(const base::Context& ctx,
                                                    const std::string& command,
                                                    const base::Environment& env) {
  // Checked before anything is started, so a context that has already ended costs no process.
  if (auto err = ctx.Err()) return base::Fail(base::Error::Wrap("credential_process", *err));
  // Run through the shell as popen would, but with the signals this process ignores for its own
  // writes back at their defaults. Whatever allocates comes before the pipe, or after both of
  // its ends have their owners, so that running out of memory leaves no descriptor open.
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                  const_cast<char*>(command.c_str()), nullptr};
  // envp points into these strings, so `entries` must stay alive and unchanged until the spawn has
  // returned.
  std::vector<std::string> entries = env.Entries();
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  base::ChildJob job;
  int fds[2];
  // Close-on-exec keeps both ends out of other programs that this process may start meanwhile.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return base::Fail("credential_process: cannot start the command");
  }
  base::Fd read_end(fds[0]);
  base::Fd write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard output does not inherit close-on-exec, so it is the one end of the
  // pipe the shell keeps.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  base::CloseDescriptorsInChildFrom(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  base::DefaultSignalsInChild(&attr);
  // The command gets a process group of its own, so that all of it can be ended: the shell and
  // whatever it starts. It stays part of this process's job on the terminal, where it may
  // prompt.
  base::ChildJob::NewGroupInChild(&attr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before reading starts; while it is open the pipe
  // never reports its end, and the read below would not finish.
  write_end.reset();
  // Looked at only after the attributes and file actions are destroyed, so both outcomes release
  // them.
  if (rc != 0) return base::Fail("credential_process: cannot start the command");
  // From here on the job is responsible for the child and watches the context for it.
  job.Started(pid, ctx);
  // The output is held in memory whole, so it is read up to the cap that credential replies
  // fetched over HTTP have; a command that goes on past it is ended rather than waited for.
  struct Output {
    base::ChildJob& job;
    int fd;
    base::FdSource source{fd, "the command's output"};
    base::Result<size_t> Read(char* buf, size_t len) {
      if (!job.WaitReadable(fd)) return base::Fail("ended");  // the context's end is told below
      return source.Read(buf, len);
    }
  } output{job, read_end.get()};
  // One byte past the cap is asked for, to tell a reply of exactly the cap, which is accepted,
  // from a longer one.
  base::Result<std::string> out = base::ReadUpTo(output, kMaxCredentialReplyBytes + 1);
  const bool too_long = out && out->size() > kMaxCredentialReplyBytes;
  // A command whose output was not read to its end may still be running, and Reap would wait for
  // it, so it is ended first.
  if (!out || too_long) job.Kill();
  read_end.reset();
  // The child is reaped before any result is judged, so no early return below leaves it behind.
  const base::ChildJob::End end = job.Reap();
  // The context comes first: its end makes the read fail with a bare "ended" and the command die
  // by a signal, and either message would hide the real cause.
  if (auto err = ctx.Err()) return base::Fail(base::Error::Wrap("credential_process", *err));
  if (end.no_terminal) {
    return base::Fail("credential_process: it wants the terminal, which this run cannot have");
  }
  if (!out) return base::Fail(base::Error::Wrap("credential_process", out.error()));
  if (too_long) {
    return base::Fail(fmt::format("credential_process: the output is more than the limit of {}",
                                  base::ByteSize(kMaxCredentialReplyBytes)));
  }
  if (end.interrupted) return base::Fail("credential_process: interrupted");
  if (end.signal != 0) {
    return base::Fail(
        fmt::format("credential_process: command was ended by signal {}", end.signal));
  }
  // Output is parsed only after a clean exit; what a failing command printed is dropped.
  if (end.exit_status != 0) {
    return base::Fail(
        fmt::format("credential_process: command exited with status {}", end.exit_status));
  }
  return ParseCredentialsJSON(*out, "SessionToken", "credential_process");
}

// Only "true" counts, in any case and with blanks around it; "1" and "yes" do not.
bool IsTrue(std::string_view v) { return base::AsciiLower(base::Trim(v, " \t\r\n")) == "true"; }

AwsCredentials EnvironmentKeys(const base::Environment& env) {
  // Each value falls back to its alternative name on its own; the session token has none.
  return {EnvOr(env, "AWS_ACCESS_KEY_ID", EnvOr(env, "AWS_ACCESS_KEY", "")),
          EnvOr(env, "AWS_SECRET_ACCESS_KEY", EnvOr(env, "AWS_SECRET_KEY", "")),
          EnvOr(env, "AWS_SESSION_TOKEN", "")};
}

bool Complete(const AwsCredentials& c) {
  // A session token is not required, since long-lived keys have none.
  return !c.access_key_id.empty() && !c.secret_access_key.empty();
}

// The shared files of one resolution, read once.
struct SharedFiles {
  // Each ChainResolver builds its own, so edits to the files are seen at the next renewal, while
  // one pass works from a single reading.
  explicit SharedFiles(const base::Environment& env)
      : credentials(ReadIni(CredentialsFilePath(env))), config(ReadIni(ConfigFilePath(env))) {}

  IniFile credentials;
  IniFile config;

  const std::map<std::string, std::string>* Credentials(const std::string& profile) const {
    // The credentials file names its sections by the bare profile name, without the "profile "
    // prefix of the config file.
    return Section(credentials, profile);
  }
  const std::map<std::string, std::string>* Config(const std::string& profile) const {
    return ConfigSection(config, profile);
  }
  bool Has(const std::string& profile) const {
    // A section header alone is enough, as ParseIni records sections without keys too.
    return Credentials(profile) != nullptr || Config(profile) != nullptr;
  }
  // A key of the profile; the credentials file wins over the config file.
  std::string Get(const std::string& profile, const std::string& key) const {
    // The name is qualified because this member hides the free function. The choice is made key by
    // key, so one profile can take its role_arn from one file and its region from the other.
    std::string v = sdk::cloud::Get(Credentials(profile), key);
    return !v.empty() ? v : sdk::cloud::Get(Config(profile), key);
  }
};

// The endpoint of one service: AWS_ENDPOINT_URL_<ID>, AWS_ENDPOINT_URL, the profile's services
// section, its endpoint_url; empty when none applies.
std::string ConfiguredEndpoint(const base::Environment& env, const SharedFiles& files,
                               const std::string& profile, std::string_view service_id) {
  // When this is true, all configured endpoints are passed over and the caller falls back to the
  // service's standard address.
  if (IsTrue(EnvOr(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS",
                   files.Get(profile, "ignore_configured_endpoint_urls")))) {
    return "";
  }
  // The service id is put in upper case: "sso_oidc" gives AWS_ENDPOINT_URL_SSO_OIDC.
  std::string env_name = "AWS_ENDPOINT_URL_";
  for (char c : service_id)
    env_name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (std::string v = EnvOr(env, env_name.c_str(), ""); !v.empty()) return v;
  if (std::string v = EnvOr(env, "AWS_ENDPOINT_URL", ""); !v.empty()) return v;
  // The profile names a [services NAME] section of the config file, where the address is nested
  // under the service. ParseIni stores that as, for example, "sts.endpoint_url".
  if (std::string services = files.Get(profile, "services"); !services.empty()) {
    const auto* section = Section(files.config, "services " + services);
    if (std::string v = Get(section, std::string(service_id) + ".endpoint_url"); !v.empty()) {
      return v;
    }
  }
  return files.Get(profile, "endpoint_url");
}

InstanceMetadataSettings MetadataSettings(const base::Environment& env, const SharedFiles& files,
                                          const std::string& profile) {
  InstanceMetadataSettings out;
  // Turned off by the environment alone; the other settings here also look in the profile.
  out.disabled = IsTrue(EnvOr(env, "AWS_EC2_METADATA_DISABLED", ""));
  out.v1_disabled = IsTrue(
      EnvOr(env, "AWS_EC2_METADATA_V1_DISABLED", files.Get(profile, "ec2_metadata_v1_disabled")));
  out.endpoint = EnvOr(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                       files.Get(profile, "ec2_metadata_service_endpoint"));
  out.endpoint_mode = EnvOr(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                            files.Get(profile, "ec2_metadata_service_endpoint_mode"));
  std::string timeout =
      EnvOr(env, "AWS_METADATA_SERVICE_TIMEOUT", files.Get(profile, "metadata_service_timeout"));
  std::string attempts = EnvOr(env, "AWS_METADATA_SERVICE_NUM_ATTEMPTS",
                               files.Get(profile, "metadata_service_num_attempts"));
  // A value that is not a number, does not fit or is not positive leaves the default time-out in
  // place instead of failing the lookup.
  if (int64_t v = 0;
      !timeout.empty() &&
      std::from_chars(timeout.data(), timeout.data() + timeout.size(), v).ec == std::errc() &&
      v > 0) {
    out.call.timeout = std::chrono::seconds(v);
  }
  if (int v = 0;
      !attempts.empty() &&
      std::from_chars(attempts.data(), attempts.data() + attempts.size(), v).ec == std::errc() &&
      v > 0) {
    // Capped so that a large setting cannot stretch the search for long: "25" gives 10 attempts.
    out.call.attempts = std::min(v, 10);
  }
  return out;
}

// One pass over the default chain.
class ChainResolver {
 public:
  ChainResolver(const base::Context& ctx, const ChainOptions& options, const base::Environment& env,
                int64_t now)
      : ctx_(ctx), options_(options), env_(env), now_(now), files_(env) {}

  base::Result<TimedCredentials> Find(const std::string& profile) {
    // Complete keys in the environment win even over a profile named explicitly. They carry no
    // expiry, so the provider keeps them for good.
    if (AwsCredentials env = EnvironmentKeys(env_); Complete(env)) return TimedCredentials{env, {}};
    // Only a profile that holds no credentials lets the search go on. A profile that is set up but
    // fails ends it here, so that its error is not hidden by another identity found further down.
    KIV_ASSIGN_OR_RETURN(auto from_profile, Profile(profile));
    if (from_profile) return *from_profile;
    InstanceMetadataSettings imds = MetadataSettings(env_, files_, profile);
    // Comes before the test for disabled metadata, which therefore does not affect containers.
    // Once an endpoint is configured its answer is final, and instance metadata is not tried after
    // a failure.
    if (ContainerCredentialsConfigured(env_)) return ContainerCredentials(ctx_, imds.call, env_);
    if (imds.disabled) {
      return base::Fail(fmt::format(
          "no AWS credentials found in the environment or in profile \"{}\" of the shared "
          "config files (instance metadata is turned off by AWS_EC2_METADATA_DISABLED)",
          profile));
    }
    // The last source, so its failure is reported as nothing found anywhere, with its own error as
    // the cause.
    auto instance = InstanceCredentials(ctx_, imds);
    if (!instance) {
      return base::Fail(base::Error::Wrap(
          fmt::format("no AWS credentials found in the environment, in profile \"{}\" of the "
                      "shared config files, from a container endpoint or from instance metadata",
                      profile),
          instance.error()));
    }
    return instance;
  }

 private:
  using Found = base::Result<std::optional<TimedCredentials>>;

  std::string Region(const std::string& profile) const {
    // The region the client was built with wins over the profile's.
    return !options_.region.empty() ? options_.region : files_.Get(profile, "region");
  }

  std::string SessionName(const std::string& configured) const {
    // Without a configured name, the time of this pass makes one: 1700000000 gives
    // "kiv-1700000000".
    return !configured.empty() ? configured : fmt::format("kiv-{}", now_);
  }

  base::Result<RoleRequest> Role(const std::string& profile, const std::string& role_arn,
                                 const std::string& session_name) {
    RoleRequest r;
    const std::string region = Region(profile);
    const bool legacy =
        base::AsciiLower(EnvOr(env_, "AWS_STS_REGIONAL_ENDPOINTS",
                               files_.Get(profile, "sts_regional_endpoints"))) == "legacy";
    // The endpoint and the region to sign for are set together, as a request must be signed for
    // the region its endpoint expects.
    std::tie(r.endpoint, r.signing_region) = StsEndpoint(region, legacy);
    // A configured address says nothing about its region, so the signing region has to be chosen
    // again: the profile's, or us-east-1 when none is known.
    if (std::string custom = ConfiguredEndpoint(env_, files_, profile, "sts"); !custom.empty()) {
      r.endpoint = custom;
      r.signing_region = !region.empty() ? region : "us-east-1";
    }
    r.role_arn = role_arn;
    r.session_name = SessionName(session_name);
    r.external_id = files_.Get(profile, "external_id");
    // Without the key the request's default duration stays. "abc", "0", "-5" and a number too
    // large for 64 bits are refused rather than ignored.
    if (std::string d = files_.Get(profile, "duration_seconds"); !d.empty()) {
      int64_t v = 0;
      if (std::from_chars(d.data(), d.data() + d.size(), v).ec != std::errc() || v <= 0) {
        return base::Fail(
            fmt::format("profile \"{}\": duration_seconds {} is not a number of seconds", profile,
                        base::Quote(d)));
      }
      r.duration_seconds = v;
    }
    return r;
  }

  base::Result<TimedCredentials> WebIdentity(const std::string& profile,
                                             const std::string& role_arn,
                                             const std::string& token_file,
                                             const std::string& session_name) {
    // The platform rotates the file, so it is read on every renewal.
    auto text = base::ReadFile(token_file);
    if (!text) {
      return base::Fail(base::Error::Wrap(
          fmt::format("web identity: cannot read the token file {}", token_file), text.error()));
    }
    std::string token(base::Trim(*text, " \t\r\n"));
    // Blanks around the token, such as a final newline, are fine. A blank inside it means that the
    // file holds something else, and it is refused before any request is made.
    if (token.empty() || token.find_first_of(" \t\r\n") != std::string::npos) {
      return base::Fail(
          fmt::format("web identity: the token file {} does not hold one token", token_file));
    }
    KIV_ASSIGN_OR_RETURN(auto role, Role(profile, role_arn, session_name));
    return AssumeRoleWithWebIdentity(ctx_, role, token);
  }

  // A profile whose role is assumed with the credentials of its source.
  bool IsRoleProfile(const std::string& profile) const {
    // A role_arn alone is not enough: without a source the profile is left to OwnCredentials,
    // which tries web identity or explains what is missing.
    return !files_.Get(profile, "role_arn").empty() &&
           (!files_.Get(profile, "source_profile").empty() ||
            !files_.Get(profile, "credential_source").empty());
  }

  // The credentials a credential_source names.
  base::Result<AwsCredentials> CredentialSource(const std::string& profile,
                                                const std::string& credential_source) {
    // Only a placeholder, since a Result must hold something; each branch below replaces it or
    // returns.
    base::Result<TimedCredentials> found = base::Fail("");
    if (credential_source == "Environment") {
      AwsCredentials env = EnvironmentKeys(env_);
      if (!Complete(env)) {
        return base::Fail(
            fmt::format("profile \"{}\": credential_source Environment, but AWS_ACCESS_KEY_ID and "
                        "AWS_SECRET_ACCESS_KEY are not both set",
                        profile));
      }
      return env;
    } else if (credential_source == "Ec2InstanceMetadata") {
      found = InstanceCredentials(ctx_, MetadataSettings(env_, files_, profile));
    } else if (credential_source == "EcsContainer") {
      found = ContainerCredentials(ctx_, MetadataSettings(env_, files_, profile).call, env_);
    } else {
      return base::Fail(fmt::format(
          "profile \"{}\": credential_source {} is none of Environment, Ec2InstanceMetadata, "
          "EcsContainer",
          profile, base::Quote(credential_source)));
    }
    if (!found) return base::Fail(found.error());
    // The expiry is dropped because these credentials only sign the AssumeRole call that follows
    // at once. What gets cached is the expiry of the assumed role.
    return found->credentials;
  }

  // The credentials of `profile`. A role profile's source_profile links are followed in a loop
  // down to the first source that is no such link, and the roles are then assumed from the
  // bottom up: a chain may be thousands of profiles long, more than a native recursion's stack
  // holds.
  Found Profile(const std::string& profile) {
    std::vector<std::string> chain;  // the role profiles, from `profile` down
    // Starts with the profile itself, so a link back to the top is caught as well.
    std::unordered_set<std::string> visiting{profile};
    std::optional<AwsCredentials> source;
    std::string current = profile;
    while (IsRoleProfile(current)) {
      const std::string source_profile = files_.Get(current, "source_profile");
      const std::string credential_source = files_.Get(current, "credential_source");
      if (!source_profile.empty() && !credential_source.empty()) {
        return base::Fail(fmt::format(
            "profile \"{}\" sets both source_profile and credential_source; keep one", current));
      }
      // Tested for each role profile on the way down, so a chain that needs a code fails before
      // any role is assumed.
      if (!files_.Get(current, "mfa_serial").empty()) {
        return base::Fail(fmt::format(
            "profile \"{}\" needs an MFA code (mfa_serial), and kiv cannot ask for one; use a "
            "profile without mfa_serial or credentials from a session made beforehand",
            current));
      }
      // Added before its source is looked at: whatever the source turns out to be, this profile's
      // role has to be assumed with it.
      chain.push_back(current);
      if (!credential_source.empty()) {
        KIV_ASSIGN_OR_RETURN(source, CredentialSource(current, credential_source));
        break;
      }
      // Must come before the cycle test. `visiting` already holds the current name, so naming
      // oneself, which is allowed, would otherwise be reported as a cycle.
      if (source_profile == current) {
        // A profile that names itself holds the keys that assume its own role.
        AwsCredentials own{files_.Get(current, "aws_access_key_id"),
                           files_.Get(current, "aws_secret_access_key"),
                           files_.Get(current, "aws_session_token")};
        if (!Complete(own)) {
          return base::Fail(
              fmt::format("profile \"{}\" is its own source_profile but holds no keys", current));
        }
        source = own;
        break;
      }
      // If a links to b and b back to a, the chain is a, b when a turns up again, and the message
      // reads "a -> b -> a".
      if (visiting.contains(source_profile)) {
        std::string text;
        for (const auto& p : chain) text += p + " -> ";
        return base::Fail(fmt::format("source_profile cycle: {}{}", text, source_profile));
      }
      if (!files_.Has(source_profile)) {
        return base::Fail(fmt::format("profile \"{}\": source_profile \"{}\" does not exist",
                                      current, source_profile));
      }
      visiting.insert(source_profile);
      current = source_profile;
    }
    // No source yet means that the loop ended at a profile that is no role profile. It is not in
    // `chain`; it only supplies the first credentials.
    if (!source) {
      KIV_ASSIGN_OR_RETURN(auto found, OwnCredentials(current, /*top=*/chain.empty()));
      // The requested profile itself is no role profile: its result is passed on even when empty,
      // so that Find can try the next source. Below a role, an empty result is an error.
      if (chain.empty()) return found;
      if (!found) {
        return base::Fail(fmt::format("profile \"{}\": source_profile \"{}\" holds no credentials",
                                      chain.back(), current));
      }
      source = found->credentials;
    }
    TimedCredentials assumed;
    // Backwards, so each role is assumed with the credentials of the one beneath it. With dev ->
    // ops -> keys the chain is dev, ops: the keys assume the role of ops, and those credentials
    // then assume the role of dev.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      // The role name, external id, duration and endpoint come from the link's own profile, not
      // from the one asked for.
      KIV_ASSIGN_OR_RETURN(
          auto role, Role(*it, files_.Get(*it, "role_arn"), files_.Get(*it, "role_session_name")));
      KIV_ASSIGN_OR_RETURN(assumed, AssumeRole(ctx_, role, *source));
      source = assumed.credentials;
    }
    // The credentials and expiry of the last role assumed, that of the requested profile. `chain`
    // is never empty here, so the loop ran at least once.
    return assumed;
  }

  // The credentials of a profile that is no role profile: web identity, SSO, keys, a process.
  Found OwnCredentials(const std::string& profile, bool top) {
    const std::string role_arn = files_.Get(profile, "role_arn");
    std::string env_token_file = EnvOr(env_, "AWS_WEB_IDENTITY_TOKEN_FILE", "");
    std::string env_role = EnvOr(env_, "AWS_ROLE_ARN", "");
    // The variables describe the process as a whole, so they stand in for the requested profile
    // only. Applied to a source profile as well, they would replace the credentials a chain names
    // explicitly. Both must be set.
    if (top && !env_token_file.empty() && !env_role.empty()) {
      KIV_ASSIGN_OR_RETURN(auto found, WebIdentity(profile, env_role, env_token_file,
                                                   EnvOr(env_, "AWS_ROLE_SESSION_NAME", "")));
      return found;
    }
    if (!role_arn.empty()) {
      std::string token_file = files_.Get(profile, "web_identity_token_file");
      // Profiles with a source were handled in Profile, so a web identity token is the one way
      // left to assume this role.
      if (token_file.empty()) {
        return base::Fail(fmt::format(
            "profile \"{}\" sets role_arn but none of source_profile, credential_source and "
            "web_identity_token_file",
            profile));
      }
      KIV_ASSIGN_OR_RETURN(auto found, WebIdentity(profile, role_arn, token_file,
                                                   files_.Get(profile, "role_session_name")));
      return found;
    }
    // Single sign-on settings are taken from the config file only, and are looked at before keys.
    const auto* config = files_.Config(profile);
    std::string sso_session = Get(config, "sso_session");
    if (!sso_session.empty() || !Get(config, "sso_start_url").empty()) {
      KIV_ASSIGN_OR_RETURN(auto found, Sso(profile, sso_session));
      return found;
    }
    // The keys are read from one file at a time, not through SharedFiles::Get, so an access key
    // from one file is never paired with a secret from the other. The order is credentials file,
    // credential_process, config file.
    const auto* credentials = files_.Credentials(profile);
    AwsCredentials keys{Get(credentials, "aws_access_key_id"),
                        Get(credentials, "aws_secret_access_key"),
                        Get(credentials, "aws_session_token")};
    if (Complete(keys)) return TimedCredentials{keys, {}};
    if (std::string command = files_.Get(profile, "credential_process"); !command.empty()) {
      KIV_ASSIGN_OR_RETURN(auto found, RunCredentialProcess(ctx_, command, env_));
      return found;
    }
    keys = {Get(config, "aws_access_key_id"), Get(config, "aws_secret_access_key"),
            Get(config, "aws_session_token")};
    if (Complete(keys)) return TimedCredentials{keys, {}};
    // Not an error: the caller decides whether a profile without credentials is acceptable.
    return std::optional<TimedCredentials>();
  }

  base::Result<TimedCredentials> Sso(const std::string& profile, const std::string& session) {
    const auto* config = files_.Config(profile);
    const auto* session_section =
        session.empty() ? nullptr : Section(files_.config, "sso-session " + session);
    // A named session must exist; falling back to the profile's own settings would hide a misspelt
    // name.
    if (!session.empty() && session_section == nullptr) {
      return base::Fail(
          fmt::format("profile \"{}\": sso_session \"{}\" has no [sso-session {}] section", profile,
                      session, session));
    }
    // The start URL and region belong to the session when there is one, otherwise to the profile.
    // The account and the role are the profile's own in both cases.
    const auto* source = session_section != nullptr ? session_section : config;
    SsoSettings sso;
    sso.profile = profile;
    sso.session_name = session;
    sso.start_url = Get(source, "sso_start_url");
    sso.region = Get(source, "sso_region");
    sso.account_id = Get(config, "sso_account_id");
    sso.role_name = Get(config, "sso_role_name");
    // Both services can be redirected separately; otherwise their standard addresses are built
    // from the sign-on region, which may differ from the client's region.
    sso.oidc_endpoint = ConfiguredEndpoint(env_, files_, profile, "sso_oidc");
    if (sso.oidc_endpoint.empty())
      sso.oidc_endpoint = fmt::format("https://oidc.{}.amazonaws.com", sso.region);
    sso.portal_endpoint = ConfiguredEndpoint(env_, files_, profile, "sso");
    if (sso.portal_endpoint.empty()) {
      sso.portal_endpoint = fmt::format("https://portal.sso.{}.amazonaws.com", sso.region);
    }
    sso.cache_dir = HomePath(env_, {".aws", "sso", "cache"});
    return SsoCredentials(ctx_, sso, now_);
  }

  // References, not copies: a resolver must not outlive the call that made it, which is why
  // ChainProvider uses it as a temporary.
  const base::Context& ctx_;
  const ChainOptions& options_;
  const base::Environment& env_;
  // Read once for the whole pass, so session names and expiry checks within it agree on the time.
  int64_t now_;
  SharedFiles files_;
};

// Caches what a ChainResolver finds and shares it among all callers. `mu_` guards the cache and
// the renewing flag but is not held during a renewal, which may take several network calls. The
// profile, environment and options are its own copies and do not change after construction.
class ChainProvider : public AwsCredentialsProvider {
 public:
  ChainProvider(std::string profile, base::Environment env, ChainOptions options)
      : profile_(std::move(profile)), env_(std::move(env)), options_(std::move(options)) {
    // LoadDefaultAwsConfig passes no clock, so the system's is filled in here; Retrieve calls it
    // unchecked.
    if (!options_.now) options_.now = SystemUnixNow;
  }

  base::Result<AwsCredentials> Retrieve(const base::Context& ctx) override {
    // One renewal at a time; every request of a client shares the result. A caller waits for
    // the renewal under way no longer than its own context allows; when that renewal ends
    // without credentials, a caller still waiting makes the next one, under its own context.
    int64_t now = 0;
    {
      // OnDone calls back at once, on this thread, when `ctx` has ended already: it comes
      // before the lock, which goes before it.
      auto wake = ctx.OnDone([this] {
        // Taking the mutex before notifying keeps the wake-up from being lost between a waiter's
        // look at its context and the start of its wait.
        std::lock_guard lock(mu_);
        renewed_.notify_all();
      });
      std::unique_lock lock(mu_);
      for (;;) {
        // Read again on each turn, as a wait may have lasted long enough to matter for the test
        // below.
        now = options_.now();
        // Renewed five minutes early so a signed request never carries credentials about to
        // lapse.
        if (cached_ && (!cached_->expires_unix || *cached_->expires_unix - 300 > now)) {
          // With an expiry of 1000 the cache serves up to 699 and is renewed from 700 on; without
          // an expiry it serves for good.
          return cached_->credentials;
        }
        // The mutex stays held from this test until the flag is set below, so only one caller can
        // leave the loop to renew.
        if (!renewing_) break;
        // Tested after the cache, so a caller whose context has ended still gets credentials that
        // are at hand.
        if (auto err = ctx.Err()) return base::Fail(*err);
        renewed_.wait(lock);
      }
      renewing_ = true;
    }
    // Clears the flag on every way out, exceptions included; otherwise the waiters would wait for
    // a renewal that nobody is making. It must be declared before the lock taken after the search:
    // it is then destroyed after that lock is released, and can take the mutex itself.
    struct Renewal {
      ChainProvider& chain;
      ~Renewal() {
        std::lock_guard lock(chain.mu_);
        chain.renewing_ = false;
        chain.renewed_.notify_all();
      }
    } renewal{*this};
    // Runs without the mutex, so that waiting callers can still give up when their own contexts
    // end.
    auto found = ChainResolver(ctx, options_, env_, now).Find(ProfileName(env_, profile_));
    std::lock_guard lock(mu_);
    if (!found) {
      // Credentials that are due for renewal but not yet lapsed still serve.
      if (cached_ && cached_->expires_unix && *cached_->expires_unix > now) {
        return cached_->credentials;
      }
      return base::Fail(found.error());
    }
    // Stored before the flag is cleared, so the waiters that are then woken find the new
    // credentials and do not renew again.
    cached_ = *found;
    return found->credentials;
  }

 private:
  std::string profile_;
  base::Environment env_;
  ChainOptions options_;
  std::mutex mu_;
  std::condition_variable renewed_;
  bool renewing_ = false;                   // guarded by mu_
  std::optional<TimedCredentials> cached_;  // guarded by mu_
};

}  // namespace

IniFile ParseIni(std::string_view text) {
  IniFile out;
  std::string section;
  std::string parent;  // a key with an empty value whose indented lines follow
  size_t pos = 0;
  // At pos == size one last empty line is read, and pos then moves past the end, which stops the
  // loop. An empty text takes the same path.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    std::string line(base::Trim(raw, " \t\r\n"));
    pos = end + 1;
    // Skipping empty lines first also ensures that `raw` has a first character for the indentation
    // test below. Only whole lines are comments; a '#' further along stays part of the value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    if (line.front() == '[' && line.back() == ']') {
      section =
          std::string(base::Trim(std::string_view(line).substr(1, line.size() - 2), " \t\r\n"));
      // A nested setting cannot continue across a section header.
      parent.clear();
      // "profile   name" and "profile name" name the same section.
      if (section.rfind("profile", 0) == 0 && section.size() > 7 &&
          (section[7] == ' ' || section[7] == '\t')) {
        // The character after "profile" must be a blank, so a section called "profiles" keeps its
        // name.
        section =
            "profile " + std::string(base::Trim(std::string_view(section).substr(7), " \t\r\n"));
      }
      // Creates the section even if no key follows, which SharedFiles::Has relies on. A repeated
      // header adds to the same section.
      out[section];
      continue;
    }
    size_t eq = line.find('=');
    // Lines without '=' and keys before the first header are skipped rather than failing the whole
    // file.
    if (eq == std::string::npos || section.empty()) continue;
    std::string key(base::Trim(std::string_view(line).substr(0, eq), " \t\r\n"));
    // Split at the first '=' only, so a value may contain more of them, as padded base64 does.
    std::string value(base::Trim(std::string_view(line).substr(eq + 1), " \t\r\n"));
    if (indented && !parent.empty()) {
      // A nested setting ("sts =" then "  endpoint_url = ...") reads as "sts.endpoint_url".
      out[section][parent + "." + key] = value;
      continue;
    }
    // An indented key with no open parent also ends up here and is stored as an ordinary one.
    // `parent` stays set through the nested lines, until the next plain key or header.
    parent = value.empty() ? key : "";
    // A key given twice keeps its last value.
    out[section][key] = value;
  }
  return out;
}

std::shared_ptr<AwsCredentialsProvider> StaticCredentials(AwsCredentials credentials) {
  return std::make_shared<StaticProvider>(std::move(credentials));
}

std::shared_ptr<AwsCredentialsProvider> DefaultCredentialsChain(std::string profile,
                                                                base::Environment env,
                                                                ChainOptions options) {
  // Nothing is read or requested yet; the first Retrieve does that.
  return std::make_shared<ChainProvider>(std::move(profile), std::move(env), std::move(options));
}

base::Result<AwsConfig> LoadDefaultAwsConfig(std::string region, std::string profile,
                                             const base::Environment& env) {
  const std::string name = ProfileName(env, profile);
  IniFile config = ReadIni(ConfigFilePath(env));
  const auto* section = ConfigSection(config, name);
  // Only a profile passed in by the caller must exist in one of the files. A name from
  // AWS_PROFILE, or a missing "default", is let through, as the environment or the machine may
  // still supply credentials. The temporary map lives until the comparison is done.
  if (!profile.empty() && section == nullptr &&
      Section(ReadIni(CredentialsFilePath(env)), name) == nullptr) {
    return base::Fail(fmt::format("failed to get shared config profile, {}", name));
  }
  AwsConfig out;
  // The order is the argument, AWS_REGION, AWS_DEFAULT_REGION, then the profile. It may stay
  // empty; that is not an error here.
  out.region = !region.empty() ? region
                               : EnvOr(env, "AWS_REGION",
                                       EnvOr(env, "AWS_DEFAULT_REGION", Get(section, "region")));
  // Built after the region is settled, because the chain uses it to choose the endpoint for
  // assuming roles.
  out.credentials = DefaultCredentialsChain(name, env, {out.region, nullptr});
  std::string preference =
      EnvOr(env, "AWS_AUTH_SCHEME_PREFERENCE", Get(section, "auth_scheme_preference"));
  size_t start = 0;
  while (start < preference.size()) {
    size_t comma = preference.find(',', start);
    if (comma == std::string::npos) comma = preference.size();
    std::string item(
        base::Trim(std::string_view(preference).substr(start, comma - start), " \t\r\n"));
    // Blank items are dropped and the order is kept: "a, b,," gives a and b.
    if (!item.empty()) out.auth_scheme_preference.push_back(item);
    start = comma + 1;
  }
  return out;
}

}  // namespace kiv::sdk::cloud
