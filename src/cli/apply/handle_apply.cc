// The run of `kiv apply`: lockfile, apply lock, origin, loading, plan, prompt, apply, result,
// in that order; every error leaves the command wrapped so its text is terminal-safe.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "apply/applier.h"
#include "apply/apply_lock.h"
#include "apply/kinds.h"
#include "apply/loader.h"
#include "apply/lockfile.h"
#include "apply/plan.h"
#include "apply/remote/github_fetcher.h"
#include "apply/remote_cache.h"
#include "apply/service_client.h"
#include "base/ascii.h"
#include "base/files.h"
#include "base/signal_cleanup.h"
#include "base/signal_watch.h"
#include "cli/apply/commands.h"
#include "cli/apply/origin.h"
#include "cli/apply/renderer.h"
#include "cli/clientopts/client_options.h"
#include "cli/handlers/flag_options.h"
#include "cli/output/terminal_rules.h"
#include "cli/output/writer.h"
#include "cli/reqenc/debug_logger.h"
#include "sdk/client_base.h"
#include "sdk/options.h"
#include "term/terminal.h"

namespace kiv::cli::apply_cmd {
namespace {

// Interrupts: what one means depends on the step the run is in.
enum class Phase : int { kRun, kPrompt, kApply };
std::atomic<int> g_phase{static_cast<int>(Phase::kRun)};

void ExitOnInterrupt() {
  base::RemoveStagedNames();  // whatever another thread was writing (a refreshed token)
  static constexpr char kText[] = "\nAborted.\n";
  (void)fflush(stdout);
  ssize_t n = write(1, kText, sizeof kText - 1);
  (void)n;
  _exit(130);
}

// Runs on the signal watch's thread for each SIGINT or SIGTERM.
void OnInterrupt(const std::function<void()>& cancel) {
  Phase phase = static_cast<Phase>(g_phase.load());
  if (phase == Phase::kPrompt) ExitOnInterrupt();
  if (phase == Phase::kApply) {
    // A second interrupt ends the process at once, by that signal, the temporary file of a
    // lockfile save under way removed.
    base::EndBySignalFromNowOn(SIGINT);
    base::EndBySignalFromNowOn(SIGTERM);
    static constexpr char kNote[] =
        "\nFinishing the current change. Press Ctrl-C again to stop now.\n";
    ssize_t n = write(2, kNote, sizeof kNote - 1);
    (void)n;
  }
  cancel();
}

// Every error the command returns: its text terminal-safe, continuation lines indented.
base::Error ApplyError(const base::Error& e) {
  std::string text;
  for (char c : EscapeLines(e.message()))
    text += c == '\n' ? std::string("\n    ") : std::string(1, c);
  return base::Error::WithCause(text, e);
}

// One line of standard input without its line feed; nullopt at the end of input. A read cut
// short by a signal is retried: the signal watch decides what an interrupt means.
base::Result<std::optional<std::string>> ReadLine() {
  // The question ends without a line feed; it must be on the screen before the wait.
  (void)std::fflush(stdout);
  std::string line;
  char c;
  while (true) {
    ssize_t n = read(0, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", "/dev/stdin", errno));
    if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return std::optional<std::string>(line);
    line += c;
    if (line.size() >= 4096) return std::optional<std::string>(line);
  }
}

constexpr std::string_view kNoTerminal =
    "cannot ask for confirmation without a terminal; re-run with --yes to apply, or --dry-run to "
    "see the plan only";

base::Status Run(CommandRun& run, const base::Context& ctx) {
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions options, clientopts::ClientOptions(run));
  sdk::ClientBase sdk_client(sdk::NewClientOptions(std::move(options)));

  Backends backends = BackendsInUse(run);
  std::optional<ProfileInUse> profile = FindProfileInUse(run, backends);
  ::kiv::apply::Registry registry =
      backends.bedrock ? ::kiv::apply::BedrockRegistry() : ::kiv::apply::FirstPartyRegistry();

  // The lockfile.
  base::Result<::kiv::apply::Lockfile> lock = [&]() -> base::Result<::kiv::apply::Lockfile> {
    if (run.IsSet("lock-file")) {
      std::string value(base::Trim(run.String("lock-file"), " \t\r\n"));
      if (value.empty()) return base::Fail("--lock-file was given an empty value");
      KIV_ASSIGN_OR_RETURN(std::string abs, ::kiv::apply::AbsPath(value));
      return ::kiv::apply::Lockfile::Load(registry, abs);
    }
    char buf[4096];
    if (getcwd(buf, sizeof buf) == nullptr) return base::Fail("cannot read the working folder");
    return ::kiv::apply::Lockfile::Find(registry, buf);
  }();
  if (!lock) return std::unexpected(lock.error());

  const bool dry_run = run.Bool("dry-run");
  const bool yes = run.Bool("yes");
  std::optional<::kiv::apply::ApplyLock> apply_lock;
  if (!dry_run) {
    base::Result<std::string> cache = ::kiv::apply::UserCacheDir();
    if (!cache) {
      apply_lock.emplace();
      apply_lock->problem = cache.error();
    } else {
      apply_lock = ::kiv::apply::TakeApplyLock(*cache, lock->path());
    }
    if (apply_lock->state == ::kiv::apply::ApplyLock::State::kBusy) {
      return base::Fail("another `kiv apply` is using " + DisplayPath(lock->path()) +
                        "; run this again when it finishes");
    }
    if (apply_lock->state == ::kiv::apply::ApplyLock::State::kUnchecked) {
      output::SafeStderr().Write(
          "warning: could not check whether another `kiv apply` is running: " +
          apply_lock->problem.message() + "\n");
    }
    base::Result<::kiv::apply::Lockfile> again =
        ::kiv::apply::Lockfile::Load(registry, lock->path());
    if (!again) return std::unexpected(again.error());
    lock = std::move(again);
  }

  Renderer r;
  // Each line is on its way as it is made, also into a file or pipe: a log then shows the plan
  // before the error that refers to it, and a run that is killed leaves what it had printed.
  r.out = [out = run.io().out](std::string_view text) {
    out(text);
    (void)std::fflush(stdout);
  };
  r.color = output::ShouldUseColors(&output::ProcessStdout());
  r.verbose = run.Bool("verbose");
  const bool stdout_terminal = term::IsTerminal(1);
  const bool can_prompt = stdout_terminal && !handlers::IsInputPiped();
  const bool prompt = !yes && !dry_run && can_prompt;

  // The origin.
  ::kiv::apply::Origin origin;
  origin.base_url = CurrentBaseURL(run, backends, profile);
  if (!backends.bedrock) {
    base::Result<::kiv::apply::Identity> who = ::kiv::apply::WhoAmI(ctx, sdk_client);
    if (who) {
      origin.organization_id = who->organization_id;
      origin.workspace_id = who->workspace_id;
    } else if (lock->origin() && (!lock->origin()->organization_id.empty() ||
                                  !lock->origin()->workspace_id.empty())) {
      return std::unexpected(base::Error::WithCause(
          "could not confirm these credentials reach the organization and workspace " +
              ::kiv::apply::BaseName(lock->path()) + " tracks: " + who.error().message(),
          who.error()));
    } else {
      output::SafeStderr().Write(
          "warning: could not determine the organization and workspace for these credentials: " +
          who.error().message() + "\n");
    }
  }

  r.link = ConsoleLinks(ConsoleURL(profile), origin.workspace_id);
  if (!lock->existed()) {
    OriginText shown = DescribeOrigin(run, backends, profile, origin);
    r.FirstRun(lock->path(), shown.credentials, shown.host, shown.organization, shown.workspace);
  }

  if (std::optional<std::string> mismatch = CheckOrigin(*lock, origin)) {
    if (std::string name = ProfileFor(run, *lock); !name.empty()) {
      return base::Fail(*mismatch + "\n  re-run with --profile " + name +
                        ", or use --lock-file to keep a separate lockfile for this target");
    }
    return base::Fail(*mismatch +
                      "\n  switch to credentials for that target, or use --lock-file to keep a "
                      "separate lockfile for this one");
  }
  if (lock->resources().empty()) {
    // An origin binds only the resources it was recorded with; without any it is replaced
    // whole, so the origin never mixes what two sets of credentials reached.
    lock->set_origin(origin);
  } else if (!origin.organization_id.empty() || !origin.workspace_id.empty() || !lock->origin()) {
    // An origin saved by a run whose identity check failed gets its empty members now.
    lock->FillOrigin(origin);
  }

  KIV_ASSIGN_OR_RETURN(::kiv::apply::RemoteCache remote_cache, ::kiv::apply::RemoteCache::Open());
  std::unique_ptr<::kiv::apply::remote::GitHubFetcher> fetcher =
      ::kiv::apply::remote::NewGitHubFetcher(remote_cache.dir(), run.Bool("upgrade"));
  ::kiv::apply::Loader loader(registry, lock->Root(), fetcher.get());
  if (!run.Bool("upgrade")) loader.Pin(lock->Pins());
  KIV_RETURN_IF_ERROR(loader.Add(ctx, run.args()));
  KIV_RETURN_IF_ERROR(loader.AddKeys(ctx, lock->Keys()));

  if (run.args().empty() && prompt) {
    ::kiv::apply::DiscoverResult found = loader.Discover(lock->Root());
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
        KIV_RETURN_IF_ERROR(loader.AddKeys(ctx, keys));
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
  std::unique_ptr<::kiv::apply::Client> client =
      backends.bedrock ? ::kiv::apply::NewBedrockClient(sdk_client, extra)
                       : ::kiv::apply::NewClient(sdk_client, extra);
  ::kiv::apply::Planner planner(registry, *client, *lock);
  planner.force = run.Bool("force");
  planner.prune = run.Bool("prune");
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<::kiv::apply::Plan> plan, planner.MakePlan(ctx, loader));
  const ::kiv::apply::Plan& p = *plan;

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
      base::Result<std::optional<std::string>> line = ReadLine();
      if (!line) return base::Fail(base::Error::Wrap("reading confirmation", line.error()));
      std::string answer = base::AsciiLower(base::Trim(line->value_or(""), " \t\r\n"));
      if (answer == "y" || answer == "yes") {
        approved = true;
        break;
      }
      if (details && (answer == "d" || answer == "details")) {
        r.expanded = !r.expanded;
        // The answer was typed on the prompt's own row, which the counter already holds.
        r.Rewind(0);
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

  ::kiv::apply::Applier applier(
      *client, *lock,
      [&r](const ::kiv::apply::Change& c, const std::string& id, const std::string& verb,
           const base::Error* e) { r.Applied(c, id, verb, e); },
      [&lock](const ::kiv::apply::KeptAside& kept) {
        output::SafeStderr().Write("warning: " + DisplayPath(lock->path()) +
                                   " changed on disk and no longer reads (" + kept.reason +
                                   "); it was moved to " + DisplayPath(kept.kept_as) +
                                   " and this run's entries were written in its place\n");
      });
  r.BeginApply(p);
  g_phase = static_cast<int>(Phase::kApply);
  if (ctx.Done()) {
    static constexpr char kNote[] =
        "\nFinishing the current change. Press Ctrl-C again to stop now.\n";
    run.io().err(kNote);
  }
  ::kiv::apply::ApplyOutcome outcome = applier.Apply(ctx, p);
  g_phase = static_cast<int>(Phase::kRun);
  if (outcome.result) {
    r.RenderResult(*outcome.result, lock->path(), outcome.error ? &*outcome.error : nullptr,
                   outcome.recorded);
  }
  if (outcome.error) return std::unexpected(*outcome.error);
  return {};
}

}  // namespace

base::Status HandleApply(CommandRun& run) {
  auto cancellable = run.context().WithCancel();
  base::Status status;
  {
    base::SignalWatch watch([cancel = cancellable.cancel] { OnInterrupt(cancel); });
    status = Run(run, cancellable.context);
  }
  cancellable.cancel();
  if (!status) return std::unexpected(ApplyError(status.error()));
  return {};
}

}  // namespace kiv::cli::apply_cmd
