// The run of `kiv apply`: lockfile, apply lock, origin, loading, plan, prompt, apply, result,
// in that order; every error leaves the command wrapped so its text is terminal-safe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "apply/applier.h"
#include "apply/apply_lock.h"
#include "apply/kinds.h"
#include "apply/loader.h"
#include "apply/lockfile.h"
#include "apply/plan.h"
#include "apply/remote/github_fetcher.h"
#include "apply/remote_cache.h"
#include "apply/service_client.h"
#include "base/env.h"
#include "cli/apply/commands.h"
#include "cli/apply/renderer.h"
#include "cli/clientopts/client_options.h"
#include "cli/clientopts/cloud_options.h"
#include "cli/clientopts/federation_options.h"
#include "cli/clientopts/profiles.h"
#include "cli/clientopts/stdin_credential.h"
#include "cli/handlers/flag_options.h"
#include "cli/output/terminal_rules.h"
#include "cli/output/writer.h"
#include "cli/reqenc/debug_logger.h"
#include "sdk/client_base.h"
#include "sdk/options.h"
#include "term/terminal.h"

namespace cli::apply_cmd {
namespace {

// Interrupts: the handler only writes a byte; a watcher thread decides what it means now.
enum class Phase : int { kRun, kPrompt, kApply };
std::atomic<int> g_phase{static_cast<int>(Phase::kRun)};
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  char b = 1;
  ssize_t n = write(g_signal_pipe[1], &b, 1);
  (void)n;
}

void ExitOnInterrupt() {
  static constexpr char kText[] = "\nAborted.\n";
  (void)fflush(stdout);
  ssize_t n = write(1, kText, sizeof kText - 1);
  (void)n;
  _exit(130);
}

class SignalWatch {
 public:
  explicit SignalWatch(std::function<void()> cancel) : cancel_(std::move(cancel)) {
    if (pipe(g_signal_pipe) != 0) return;
    fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd p{g_signal_pipe[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b;
        if (read(g_signal_pipe[0], &b, 1) != 1) continue;
        Phase phase = static_cast<Phase>(g_phase.load());
        if (phase == Phase::kPrompt) ExitOnInterrupt();
        if (phase == Phase::kApply) {
          // A second interrupt ends the process with the default action.
          (void)signal(SIGINT, SIG_DFL);
          (void)signal(SIGTERM, SIG_DFL);
          static constexpr char kNote[] =
              "\nFinishing the current change. Press Ctrl-C again to stop now.\n";
          ssize_t n = write(2, kNote, sizeof kNote - 1);
          (void)n;
        }
        cancel_();
      }
    });
    armed_ = true;
  }
  ~SignalWatch() {
    if (!armed_) return;
    thread_.request_stop();
    thread_.join();
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    close(g_signal_pipe[0]);
    close(g_signal_pipe[1]);
  }

 private:
  std::function<void()> cancel_;
  struct sigaction old_int_ = {}, old_term_ = {};
  std::jthread thread_;
  bool armed_ = false;
};

// Every error the command returns: its text terminal-safe, continuation lines indented.
base::Error ApplyError(const base::Error& e) {
  std::string text;
  for (char c : EscapeLines(e.message()))
    text += c == '\n' ? std::string("\n    ") : std::string(1, c);
  return base::Error::WithCause(text, e);
}

std::string RootString(const CommandRun& run, std::string_view name) {
  requestflag::Flag* f = run.RootFlag(name);
  return f != nullptr && f->IsSet() ? run.String(name) : "";
}

struct Backends {
  bool direct = false;
  bool bedrock = false;
  bool google = false;
  bool aws = false;
  bool foundry = false;
};

Backends BackendsInUse(const CommandRun& run) {
  Backends b;
  b.direct = clientopts::QuorvelidCredential(run, "api-key").has_value() ||
             clientopts::QuorvelidCredential(run, "auth-token").has_value();
  bool named_profile = clientopts::ProfileIsExplicit(&run);
  bool federation = clientopts::FederationFromRoot(run).Any();
  bool g = clientopts::GoogleCloudFromRoot(run).Selected();
  bool a = clientopts::AwsFromRoot(run).Selected();
  bool f = clientopts::FoundryFromRoot(run).Selected();
  bool br = clientopts::BedrockFromRoot(run).Selected();
  bool other = b.direct || named_profile || federation;
  b.google = !other && g;
  b.aws = !other && a && !g;
  b.foundry = !other && f && !g && !a;
  b.bedrock = !other && br && !g && !a && !f;
  return b;
}

std::string CurrentBaseURL(const CommandRun& run, const Backends& b) {
  if (b.bedrock) return clientopts::BedrockFromRoot(run).ControlPlaneHost();
  if (b.aws) return clientopts::AwsFromRoot(run).Host();
  if (b.foundry) {
    clientopts::FoundryPlatform f = clientopts::FoundryFromRoot(run);
    return !f.base_url.empty() ? f.base_url : f.ResourceEndpoint();
  }
  if (b.google) {
    clientopts::GoogleCloud g = clientopts::GoogleCloudFromRoot(run);
    if (!g.base_url.empty()) return g.base_url;
  }
  if (std::string flag = RootString(run, "base-url"); !flag.empty()) return flag;
  if (std::string env = base::GetEnv("QUORVELID_BASE_URL").value_or(""); !env.empty()) return env;
  return std::string(sdk::kDefaultBaseURL);
}

std::string HostOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  std::string rest = url.substr(scheme + 3);
  size_t end = rest.find_first_of("/?#");
  std::string host = rest.substr(0, end);
  return host.empty() ? url : host;
}

// The comparable host of a base URL: lower case with its port, or the text less one "/".
std::string ComparableHost(const std::string& url) {
  if (url.find("://") != std::string::npos) {
    std::string h = HostOf(url);
    if (h != url) {
      for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return h;
    }
  }
  return url.ends_with('/') ? url.substr(0, url.size() - 1) : url;
}

std::optional<std::string> CheckOrigin(const ::apply::Lockfile& lock, const ::apply::Origin& got) {
  if (lock.resources().empty() || !lock.origin()) return std::nullopt;
  const ::apply::Origin& want = *lock.origin();
  auto mismatch = [&](const char* what, const std::string& w, const std::string& g) {
    return DisplayPath(lock.path()) + " tracks resources on " + what + " " + w +
           ", but the credentials in use target " + g;
  };
  if (!want.base_url.empty() && !got.base_url.empty() &&
      ComparableHost(want.base_url) != ComparableHost(got.base_url)) {
    return mismatch("API host", ComparableHost(want.base_url), ComparableHost(got.base_url));
  }
  if (!want.organization_id.empty() && !got.organization_id.empty() &&
      want.organization_id != got.organization_id) {
    return mismatch("organization", want.organization_id, got.organization_id);
  }
  if (!want.workspace_id.empty() && !got.workspace_id.empty() &&
      want.workspace_id != got.workspace_id) {
    return mismatch("workspace", want.workspace_id, got.workspace_id);
  }
  return std::nullopt;
}

std::optional<std::string> ReadLine() {
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(0, &c, 1);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
    if (line.size() > 4096) return line;
  }
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

constexpr std::string_view kNoTerminal =
    "cannot ask for confirmation without a terminal; re-run with --yes to apply, or --dry-run to "
    "see the plan only";

base::Status Run(CommandRun& run, const base::Context& ctx) {
  base::Result<sdk::RequestOptions> options = clientopts::ClientOptions(run);
  if (!options) return std::unexpected(options.error());
  sdk::ClientBase sdk_client(sdk::NewClientOptions(std::move(*options)));

  Backends backends = BackendsInUse(run);
  ::apply::Registry registry =
      backends.bedrock ? ::apply::BedrockRegistry() : ::apply::FirstPartyRegistry();

  // The lockfile.
  base::Result<::apply::Lockfile> lock = [&]() -> base::Result<::apply::Lockfile> {
    if (run.IsSet("lock-file")) {
      std::string value = Trim(run.String("lock-file"));
      if (value.empty()) return base::Fail("--lock-file was given an empty value");
      base::Result<std::string> abs = ::apply::AbsPath(value);
      if (!abs) return std::unexpected(abs.error());
      return ::apply::Lockfile::Load(registry, *abs);
    }
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return base::Fail("cannot read the working folder");
    return ::apply::Lockfile::Find(registry, buf);
  }();
  if (!lock) return std::unexpected(lock.error());

  const bool dry_run = run.Bool("dry-run");
  const bool yes = run.Bool("yes");
  std::optional<::apply::ApplyLock> apply_lock;
  if (!dry_run) {
    base::Result<std::string> cache = ::apply::UserCacheDir();
    if (!cache) {
      apply_lock.emplace();
      apply_lock->problem = cache.error();
    } else {
      apply_lock = ::apply::TakeApplyLock(*cache, lock->path());
    }
    if (apply_lock->state == ::apply::ApplyLock::State::kBusy) {
      return base::Fail("another `kiv apply` is using " + DisplayPath(lock->path()) +
                        "; run this again when it finishes");
    }
    if (apply_lock->state == ::apply::ApplyLock::State::kUnchecked) {
      output::SafeStderr().Write(
          "warning: could not check whether another `kiv apply` is running: " +
          apply_lock->problem.message() + "\n");
    }
    base::Result<::apply::Lockfile> again = ::apply::Lockfile::Load(registry, lock->path());
    if (!again) return std::unexpected(again.error());
    lock = std::move(again);
  }

  Renderer r;
  r.out = run.io().out;
  r.color = output::ShouldUseColors(&output::ProcessStdout());
  r.verbose = run.Bool("verbose");
  const bool stdout_terminal = term::IsTerminal(1);
  const bool can_prompt = stdout_terminal && !handlers::IsInputPiped();
  const bool prompt = !yes && !dry_run && can_prompt;

  // The origin.
  ::apply::Origin origin;
  origin.base_url = CurrentBaseURL(run, backends);
  if (!backends.bedrock) {
    base::Result<::apply::Identity> who = ::apply::WhoAmI(ctx, sdk_client);
    if (who) {
      origin.organization_id = who->organization_id;
      origin.workspace_id = who->workspace_id;
    } else if (lock->origin() && (!lock->origin()->organization_id.empty() ||
                                  !lock->origin()->workspace_id.empty())) {
      return std::unexpected(base::Error::WithCause(
          "could not confirm these credentials reach the organization and workspace " +
              ::apply::BaseName(lock->path()) + " tracks: " + who.error().message(),
          who.error()));
    } else {
      output::SafeStderr().Write(
          "warning: could not determine the organization and workspace for these credentials: " +
          who.error().message() + "\n");
    }
  }

  if (!lock->existed()) {
    std::string credentials = "workload identity federation";
    if (clientopts::QuorvelidCredential(run, "api-key")) {
      credentials = "API key (" + clientopts::CredentialSourceLabel(run, "api-key") + ")";
    } else if (clientopts::QuorvelidCredential(run, "auth-token")) {
      credentials = "auth token (" + clientopts::CredentialSourceLabel(run, "auth-token") + ")";
    } else if (backends.bedrock) {
      credentials = clientopts::BedrockFromRoot(run).bearer_token.empty()
                        ? "Bedrock (AWS credential chain)"
                        : "Bedrock (API key)";
    }
    auto shown = [](const std::string& s) { return s.empty() ? "(could not be determined)" : s; };
    r.FirstRun(lock->path(), credentials, HostOf(origin.base_url), shown(origin.organization_id),
               shown(origin.workspace_id));
  }

  if (std::optional<std::string> mismatch = CheckOrigin(*lock, origin)) {
    return base::Fail(*mismatch +
                      "\n  switch to credentials for that target, or use --lock-file to keep a "
                      "separate lockfile for this one");
  }
  // An origin saved by a run whose identity check failed gets its empty members now.
  if (!origin.organization_id.empty() || !origin.workspace_id.empty() || !lock->origin()) {
    lock->FillOrigin(origin);
  }

  base::Result<::apply::RemoteCache> remote_cache = ::apply::RemoteCache::Open();
  if (!remote_cache) return std::unexpected(remote_cache.error());
  std::unique_ptr<::apply::remote::GitHubFetcher> fetcher =
      ::apply::remote::NewGitHubFetcher(remote_cache->dir(), run.Bool("upgrade"));
  ::apply::Loader loader(registry, lock->Root(), fetcher.get());
  if (!run.Bool("upgrade")) loader.Pin(lock->Pins());
  if (auto s = loader.Add(ctx, run.args()); !s) return s;
  if (auto s = loader.AddKeys(ctx, lock->Keys()); !s) return s;

  if (run.args().empty() && prompt) {
    ::apply::DiscoverResult found = loader.Discover(lock->Root());
    if (found.error) return std::unexpected(*found.error);
    if (!found.found.empty()) {
      r.Untracked(lock->Root(), found.found, !lock->existed());
      g_phase = static_cast<int>(Phase::kPrompt);
      if (ctx.Done()) ExitOnInterrupt();
      std::string what =
          found.found.size() == 1 ? "it" : "these " + std::to_string(found.found.size());
      base::Result<bool> add = r.Confirm(ReadLine, "Add " + what + " to this apply?");
      g_phase = static_cast<int>(Phase::kRun);
      if (!add) return std::unexpected(add.error());
      if (*add) {
        std::vector<std::string> keys;
        for (const auto& f : found.found) keys.push_back(f.key);
        if (auto s = loader.AddKeys(ctx, keys); !s) return s;
      }
    }
  }
  if (run.args().empty() && !lock->existed() && loader.Sources().empty()) {
    return base::Fail("no lockfile found at " + DisplayPath(lock->path()) +
                      " and no paths given\n  name the files to start tracking, e.g. `kiv apply "
                      "./agents ./environments`\n  (run at a terminal without --yes and apply "
                      "offers what it finds under this directory)");
  }
  if (loader.Sources().empty() && lock->resources().empty()) {
    return base::Fail("no resources found; nothing to apply");
  }

  sdk::RequestOptions extra;
  if (run.Bool("debug")) {
    extra.push_back(sdk::option::WithMiddleware({reqenc::NewDebugRequestLogger().Middleware()}));
  }
  std::unique_ptr<::apply::Client> client = backends.bedrock
                                                ? ::apply::NewBedrockClient(sdk_client, extra)
                                                : ::apply::NewClient(sdk_client, extra);
  ::apply::Planner planner(registry, *client, *lock);
  planner.force = run.Bool("force");
  planner.prune = run.Bool("prune");
  base::Result<std::unique_ptr<::apply::Plan>> plan = planner.MakePlan(ctx, loader);
  if (!plan) return std::unexpected(plan.error());
  const ::apply::Plan& p = **plan;

  r.expanded = !prompt || !p.HasWork() || !p.Blocked().empty() || r.verbose;
  if (stdout_terminal) {
    r.viewport = [] {
      std::optional<term::WindowSize> size = term::Size(1);
      if (!size) return std::pair<int, int>{0, 0};
      return std::pair<int, int>{size->columns, size->rows};
    };
  }
  r.RenderPlan(p);
  if (dry_run) return {};
  if (!p.Blocked().empty()) return base::Fail("refusing to apply");
  if (!p.HasWork()) return {};

  if (!yes) {
    if (!can_prompt) return base::Fail(std::string(kNoTerminal));
    g_phase = static_cast<int>(Phase::kPrompt);
    if (ctx.Done()) ExitOnInterrupt();
    const bool details = r.HasDetails(p);
    bool approved = false;
    while (true) {
      r.Prompt(details);
      std::optional<std::string> line = ReadLine();
      std::string answer = Lower(Trim(line.value_or("")));
      if (answer == "y" || answer == "yes") {
        approved = true;
        break;
      }
      if (details && (answer == "d" || answer == "details")) {
        r.expanded = !r.expanded;
        r.Rewind(1);
        r.RenderPlan(p);
        continue;
      }
      break;
    }
    g_phase = static_cast<int>(Phase::kRun);
    if (!approved) {
      run.io().out("Aborted.\n");
      return {};
    }
  }

  ::apply::Applier applier(
      *client, *lock,
      [&r](const ::apply::Change& c, const std::string& id, const std::string& verb,
           const base::Error* e) { r.Applied(c, id, verb, e); });
  r.BeginApply(p);
  g_phase = static_cast<int>(Phase::kApply);
  if (ctx.Done()) {
    static constexpr char kNote[] =
        "\nFinishing the current change. Press Ctrl-C again to stop now.\n";
    run.io().err(kNote);
  }
  ::apply::ApplyOutcome outcome = applier.Apply(ctx, p);
  g_phase = static_cast<int>(Phase::kRun);
  if (outcome.result) {
    r.RenderResult(*outcome.result, lock->path(), outcome.error ? &*outcome.error : nullptr);
  }
  if (outcome.error) return std::unexpected(*outcome.error);
  return {};
}

}  // namespace

base::Status HandleApply(CommandRun& run) {
  auto cancellable = run.context().WithCancel();
  base::Status status;
  {
    SignalWatch watch(cancellable.cancel);
    status = Run(run, cancellable.context);
  }
  cancellable.cancel();
  if (!status) return std::unexpected(ApplyError(status.error()));
  return {};
}

}  // namespace cli::apply_cmd
