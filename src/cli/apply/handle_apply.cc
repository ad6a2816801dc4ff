// The run of `kiv apply`: lockfile, apply lock, origin, loading, plan, prompt, apply, result,
// in that order; every error leaves the command wrapped so its text is terminal-safe.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include <kiv/base/ascii.h>
#include <kiv/base/pipe_signal.h>
#include <kiv/base/signal_cleanup.h>
#include <kiv/base/signal_watch.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/options.h>

#include "apply/applier.h"
#include "apply/apply_lock.h"
#include "apply/kinds.h"
#include "apply/loader.h"
#include "apply/lockfile.h"
#include "apply/plan.h"
#include "apply/remote/github_fetcher.h"
#include "apply/remote_cache.h"
#include "apply/service_client.h"
#include "cli/apply/commands.h"
#include "cli/apply/origin.h"
#include "cli/apply/prompts.h"
#include "cli/apply/renderer.h"
#include "cli/clientopts/client_options.h"
#include "cli/handlers/flag_options.h"
#include "cli/output/terminal_rules.h"
#include "cli/output/writer.h"
#include "cli/parser/process_stdout.h"
#include "cli/reqenc/debug_logger.h"
#include "term/terminal.h"

namespace kiv::cli::apply_cmd {
namespace {

// Interrupts: what one means depends on the step the run is in.
enum class Phase : int { kRun, kPrompt, kApply };
std::atomic<int> g_phase{static_cast<int>(Phase::kRun)};

[[noreturn]] void ExitOnInterrupt() {
  base::RemoveStagedNames();  // whatever another thread was writing (a refreshed token)
  // A job stopped at the prompt and killed goes on in the background: with `stty tostop` the
  // note would stop it again (SIGTTOU) and the end would wait for `fg`. Held back, the signal
  // lets the write through.
  sigset_t tostop;
  sigemptyset(&tostop);
  sigaddset(&tostop, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &tostop, nullptr);
  static constexpr char kText[] = "\nAborted.\n";
  (void)fflush(stdout);
  ssize_t n = write(1, kText, sizeof kText - 1);
  (void)n;
  _exit(130);
}

// A reader of the output went away: every write to standard output that follows raises SIGPIPE
// again, and only the first one asks the run to stop.
std::atomic<bool> g_output_closed{false};

// Runs on the signal watch's thread for each SIGINT, SIGTERM, SIGQUIT, SIGHUP or SIGPIPE.
void OnInterrupt(const std::function<void()>& cancel, int signo) {
  if (signo == SIGPIPE && g_output_closed.exchange(true)) return;
  Phase phase = static_cast<Phase>(g_phase.load());
  if (phase == Phase::kPrompt) ExitOnInterrupt();
  if (phase == Phase::kApply) {
    // A second interrupt ends the process at once, by that signal, the temporary file of a
    // lockfile save under way removed. A closed output never does: the writes of the change
    // under way that raise it fail, and the lockfile's save goes on.
    base::EndBySignalFromNowOn(SIGINT);
    base::EndBySignalFromNowOn(SIGTERM);
    base::EndBySignalFromNowOn(SIGQUIT);
    base::EndBySignalFromNowOn(SIGHUP);
    static std::atomic<bool> noted{false};
    static constexpr char kNote[] =
        "\nFinishing the current change. Press Ctrl-C again to stop now.\n";
    if (!noted.exchange(true)) base::WriteToStderr(kNote);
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

constexpr std::string_view kNoTerminal =
    "cannot ask for confirmation without a terminal; re-run with --yes to apply, or --dry-run to "
    "see the plan only";

// The lockfile named by --lock-file, else the one found from the working folder upward.
base::Result<::kiv::apply::Lockfile> FindApplyLockfile(const CommandRun& run,
                                                       const ::kiv::apply::Registry& registry) {
  if (run.IsSet("lock-file")) {
    std::string value(base::Trim(run.String("lock-file"), " \t\r\n"));
    if (value.empty()) return base::Fail("--lock-file was given an empty value");
    KIV_ASSIGN_OR_RETURN(std::string abs, ::kiv::apply::AbsPath(value));
    return ::kiv::apply::Lockfile::Load(registry, abs);
  }
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return base::Fail("cannot read the working folder");
  return ::kiv::apply::Lockfile::Find(registry, buf);
}

// One run per lockfile at a time: takes the apply lock, held until the run ends, and reads the
// lockfile again under it so that what another run wrote before is seen. A dry run writes
// nothing and takes no lock.
base::Result<std::optional<::kiv::apply::ApplyLock>> HoldApplyLock(
    const CommandRun& run, const ::kiv::apply::Registry& registry, ::kiv::apply::Lockfile& lock) {
  if (run.Bool("dry-run")) return std::nullopt;
  std::optional<::kiv::apply::ApplyLock> apply_lock;
  base::Result<std::string> cache = ::kiv::apply::UserCacheDir(run.env());
  if (!cache) {
    apply_lock.emplace();
    apply_lock->problem = cache.error();
  } else {
    apply_lock = ::kiv::apply::TakeApplyLock(*cache, lock.path());
  }
  if (apply_lock->state == ::kiv::apply::ApplyLock::State::kBusy) {
    return base::Fail("another `kiv apply` is using " + DisplayPath(lock.path()) +
                      "; run this again when it finishes");
  }
  if (apply_lock->state == ::kiv::apply::ApplyLock::State::kUnchecked) {
    // A warning that cannot reach stderr has nowhere else to go; the run goes on.
    (void)output::SafeStderr().Write(
        "warning: could not check whether another `kiv apply` is running: " +
        apply_lock->problem.message() + "\n");
  }
  KIV_ASSIGN_OR_RETURN(lock, ::kiv::apply::Lockfile::Load(registry, lock.path()));
  return apply_lock;
}

// Whether the run may ask: only without --yes and --dry-run, with a person at a terminal.
struct Prompting {
  bool stdout_terminal = false;
  bool can_prompt = false;  // a terminal on standard output and nothing piped in
  bool prompt = false;
};
Prompting PromptingOf(const CommandRun& run) {
  Prompting p;
  p.stdout_terminal = term::IsTerminal(1);
  p.can_prompt = p.stdout_terminal && !handlers::IsInputPiped();
  p.prompt = !run.Bool("yes") && !run.Bool("dry-run") && p.can_prompt;
  return p;
}

// The renderer of the run's standard output.
void SetUpRenderer(Renderer& r, CommandRun& run) {
  // Each line is on its way as it is made, also into a file or pipe: a log then shows the plan
  // before the error that refers to it, and a run that is killed leaves what it had printed.
  r.out = [out = run.io().out](std::string_view text) {
    out(text);
    FlushProcessStdout();
  };
  r.color = output::ShouldUseColors(&output::ProcessStdout());
  r.verbose = run.Bool("verbose");
}

// The base URL, organization and workspace the credentials reach. A failed identity check
// stops the run only when the lockfile tracks an organization or a workspace it could not
// confirm; otherwise the run warns and goes on without them.
base::Result<::kiv::apply::Origin> IdentifyOrigin(const base::Context& ctx, const CommandRun& run,
                                                  const Backends& backends,
                                                  const std::optional<ProfileInUse>& profile,
                                                  const ::kiv::apply::Lockfile& lock,
                                                  sdk::ClientBase& sdk_client) {
  ::kiv::apply::Origin origin;
  origin.base_url = CurrentBaseURL(run, backends, profile);
  // Bedrock has no identity check: its origin is the host alone.
  if (backends.bedrock) return origin;
  base::Result<::kiv::apply::Identity> who = ::kiv::apply::WhoAmI(ctx, sdk_client);
  if (who) {
    origin.organization_id = who->organization_id;
    origin.workspace_id = who->workspace_id;
  } else if (lock.origin() &&
             (!lock.origin()->organization_id.empty() || !lock.origin()->workspace_id.empty())) {
    return std::unexpected(base::Error::WithCause(
        "could not confirm these credentials reach the organization and workspace " +
            ::kiv::apply::BaseName(lock.path()) + " tracks: " + who.error().message(),
        who.error()));
  } else {
    // A warning that cannot reach stderr has nowhere else to go; the run goes on.
    (void)output::SafeStderr().Write(
        "warning: could not determine the organization and workspace for these credentials: " +
        who.error().message() + "\n");
  }
  return origin;
}

// Before the first apply into a folder: which lockfile will be made and whose credentials,
// host, organization and workspace the new resources will belong to.
void ShowFirstRun(Renderer& r, const CommandRun& run, const Backends& backends,
                  const std::optional<ProfileInUse>& profile, const ::kiv::apply::Lockfile& lock,
                  const ::kiv::apply::Origin& origin) {
  if (lock.existed()) return;
  OriginText shown = DescribeOrigin(run, backends, profile, origin);
  r.FirstRun(lock.path(), shown.credentials, shown.host, shown.organization, shown.workspace);
}

// Refuses a lockfile that tracks resources on another target, with advice naming the one
// stored profile that reaches it when there is one.
base::Status CheckLockOrigin(const CommandRun& run, const ::kiv::apply::Lockfile& lock,
                             const ::kiv::apply::Origin& origin) {
  std::optional<std::string> mismatch = CheckOrigin(lock, origin);
  if (!mismatch) return {};
  if (std::string name = ProfileFor(run, lock); !name.empty()) {
    return base::Fail(*mismatch + "\n  re-run with --profile " + name +
                      ", or use --lock-file to keep a separate lockfile for this target");
  }
  return base::Fail(*mismatch +
                    "\n  switch to credentials for that target, or use --lock-file to keep a "
                    "separate lockfile for this one");
}

// Gives the lockfile the identified origin, saved with it by the applier.
void RecordOrigin(::kiv::apply::Lockfile& lock, const ::kiv::apply::Origin& origin) {
  if (lock.resources().empty()) {
    // An origin binds only the resources it was recorded with; without any it is replaced
    // whole, so the origin never mixes what two sets of credentials reached.
    lock.set_origin(origin);
  } else if (!origin.organization_id.empty() || !origin.workspace_id.empty() || !lock.origin()) {
    // An origin saved by a run whose identity check failed gets its empty members now.
    lock.FillOrigin(origin);
  }
}

// Loads the named paths, then every key the lockfile tracks. Remote sources are fetched at the
// commits the last apply recorded, unless --upgrade asks for the newest.
base::Status LoadDeclared(const base::Context& ctx, const CommandRun& run,
                          const ::kiv::apply::Lockfile& lock, ::kiv::apply::Loader& loader) {
  if (!run.Bool("upgrade")) loader.Pin(lock.Pins());
  KIV_RETURN_IF_ERROR(loader.Add(ctx, run.args()));
  return loader.AddKeys(ctx, lock.Keys());
}

// Offers the resource files beside the lockfile that the run neither loaded nor tracks, and
// loads them when the user accepts.
base::Status OfferUntracked(const base::Context& ctx, Renderer& r, ::kiv::apply::Loader& loader,
                            const ::kiv::apply::Lockfile& lock) {
  ::kiv::apply::DiscoverResult found = loader.Discover(lock.Root());
  if (found.error) return std::unexpected(*found.error);
  if (found.found.empty()) return {};
  r.Untracked(lock.Root(), found.found, !lock.existed());
  g_phase = static_cast<int>(Phase::kPrompt);
  if (ctx.Done()) ExitOnInterrupt();
  std::string what = found.found.size() == 1 ? "it" : "these " + std::to_string(found.found.size());
  base::Result<bool> add =
      r.Confirm([&ctx] { return ReadLine(ctx); }, "Add " + what + " to this apply?");
  g_phase = static_cast<int>(Phase::kRun);
  if (!add) return std::unexpected(add.error());
  if (!*add) return {};
  std::vector<std::string> keys;
  for (const auto& f : found.found) keys.push_back(f.key);
  return loader.AddKeys(ctx, keys);
}

// Refuses a run that has nothing to reconcile, with advice for a folder that has no lockfile.
base::Status CheckSomethingToApply(const CommandRun& run, const ::kiv::apply::Lockfile& lock,
                                   const ::kiv::apply::Loader& loader) {
  if (run.args().empty() && !lock.existed() && loader.Sources().empty()) {
    return base::Fail("no lockfile found at " + lock.path() +
                      " and no paths given\n  name the files to start tracking, e.g. `kiv apply "
                      "./agents ./environments`\n  (run at a terminal without --yes and apply "
                      "offers what it finds under this directory)");
  }
  if (loader.Sources().empty() && lock.resources().empty()) {
    return base::Fail("no resources found; nothing to apply");
  }
  return {};
}

// The client the planner reads and the applier writes through; --debug logs its requests.
std::unique_ptr<::kiv::apply::Client> NewApplyClient(const CommandRun& run,
                                                     const Backends& backends,
                                                     sdk::ClientBase& sdk_client) {
  sdk::RequestOptions extra;
  if (run.Bool("debug")) {
    extra.push_back(sdk::option::WithMiddleware({reqenc::NewDebugRequestLogger().Middleware()}));
  }
  return backends.bedrock ? ::kiv::apply::NewBedrockClient(sdk_client, extra)
                          : ::kiv::apply::NewClient(sdk_client, extra);
}

// Compares what was loaded with the lockfile and the service's copies.
base::Result<std::unique_ptr<::kiv::apply::Plan>> MakePlan(const base::Context& ctx,
                                                           const CommandRun& run,
                                                           const ::kiv::apply::Registry& registry,
                                                           ::kiv::apply::Client& client,
                                                           const ::kiv::apply::Lockfile& lock,
                                                           const ::kiv::apply::Loader& loader) {
  ::kiv::apply::Planner planner(registry, client, lock);
  planner.force = run.Bool("force");
  planner.prune = run.Bool("prune");
  return planner.MakePlan(ctx, loader);
}

// Prints the plan. Its details start open unless the question that follows can open them;
// at a terminal the plan can be erased and drawn again in place.
void ShowPlan(Renderer& r, const ::kiv::apply::Plan& p, const Prompting& prompting) {
  r.expanded = !prompting.prompt || !p.HasWork() || !p.Blocked().empty() || r.verbose;
  if (prompting.stdout_terminal) {
    r.viewport = [] {
      std::optional<term::WindowSize> size = term::Size(1);
      if (!size) return std::pair<int, int>{0, 0};
      return std::pair<int, int>{size->columns, size->rows};
    };
  }
  r.RenderPlan(p);
}

// Asks whether to apply the plan, drawing it again with its details toggled on "d"; true
// when the answer is yes.
base::Result<bool> ConfirmApply(const base::Context& ctx, Renderer& r, const ::kiv::apply::Plan& p,
                                const Prompting& prompting) {
  if (!prompting.can_prompt) return base::Fail(std::string(kNoTerminal));
  g_phase = static_cast<int>(Phase::kPrompt);
  if (ctx.Done()) ExitOnInterrupt();
  const bool details = r.HasDetails(p);
  bool approved = false;
  while (true) {
    r.Prompt(details);
    base::Result<std::optional<std::string>> line = ReadLine(ctx);
    if (!line) return base::Fail(base::Error::Wrap("reading confirmation", line.error()));
    ApplyAnswer answer = ApplyAnswerOf(*line, details);
    if (answer == ApplyAnswer::kYes) {
      approved = true;
      break;
    }
    if (answer == ApplyAnswer::kToggleDetails) {
      r.expanded = !r.expanded;
      // The answer was typed on the prompt's own row, which the counter already holds.
      r.Rewind(0);
      r.RenderPlan(p);
      continue;
    }
    break;
  }
  g_phase = static_cast<int>(Phase::kRun);
  return approved;
}

// Carries the plan out, saving the lockfile after each change, and shows the result. An
// interrupt lets the current change finish (see OnInterrupt).
base::Status ApplyPlan(const base::Context& ctx, CommandRun& run, Renderer& r,
                       ::kiv::apply::Client& client, ::kiv::apply::Lockfile& lock,
                       const ::kiv::apply::Plan& p) {
  ::kiv::apply::Applier applier(
      client, lock,
      [&r](const ::kiv::apply::Change& c, const std::string& id, const std::string& verb,
           const base::Error* e) { r.Applied(c, id, verb, e); },
      [&lock](const ::kiv::apply::KeptAside& kept) {
        // A warning that cannot reach stderr has nowhere else to go; the run goes on.
        (void)output::SafeStderr().Write("warning: " + DisplayPath(lock.path()) +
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
    r.RenderResult(*outcome.result, lock.path(), outcome.error ? &*outcome.error : nullptr,
                   outcome.recorded);
  }
  if (outcome.error) return std::unexpected(*outcome.error);
  return {};
}

// The steps of one run, in order; the first error ends it.
base::Status Run(CommandRun& run, const base::Context& ctx) {
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions options, clientopts::ClientOptions(run));
  sdk::ClientBase sdk_client(sdk::NewClientOptions(std::move(options), run.env()));
  Backends backends = BackendsInUse(run);
  std::optional<ProfileInUse> profile = FindProfileInUse(run, backends);
  ::kiv::apply::Registry registry =
      backends.bedrock ? ::kiv::apply::BedrockRegistry() : ::kiv::apply::FirstPartyRegistry();

  KIV_ASSIGN_OR_RETURN(::kiv::apply::Lockfile lock, FindApplyLockfile(run, registry));
  // Held until the run returns.
  KIV_ASSIGN_OR_RETURN(std::optional<::kiv::apply::ApplyLock> held,
                       HoldApplyLock(run, registry, lock));
  Renderer r;
  SetUpRenderer(r, run);
  const Prompting prompting = PromptingOf(run);

  KIV_ASSIGN_OR_RETURN(::kiv::apply::Origin origin,
                       IdentifyOrigin(ctx, run, backends, profile, lock, sdk_client));
  r.link = ConsoleLinks(ConsoleURL(profile), origin.workspace_id);
  ShowFirstRun(r, run, backends, profile, lock, origin);
  KIV_RETURN_IF_ERROR(CheckLockOrigin(run, lock, origin));
  RecordOrigin(lock, origin);

  KIV_ASSIGN_OR_RETURN(::kiv::apply::RemoteCache remote_cache,
                       ::kiv::apply::RemoteCache::Open(run.env()));
  std::unique_ptr<::kiv::apply::remote::GitHubFetcher> fetcher =
      ::kiv::apply::remote::NewGitHubFetcher(remote_cache.dir(), run.Bool("upgrade"), run.env());
  ::kiv::apply::Loader loader(registry, lock.Root(), fetcher.get());
  KIV_RETURN_IF_ERROR(LoadDeclared(ctx, run, lock, loader));
  if (run.args().empty() && prompting.prompt) {
    KIV_RETURN_IF_ERROR(OfferUntracked(ctx, r, loader, lock));
  }
  KIV_RETURN_IF_ERROR(CheckSomethingToApply(run, lock, loader));

  std::unique_ptr<::kiv::apply::Client> client = NewApplyClient(run, backends, sdk_client);
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<::kiv::apply::Plan> plan,
                       MakePlan(ctx, run, registry, *client, lock, loader));
  ShowPlan(r, *plan, prompting);
  if (run.Bool("dry-run")) return {};
  if (!plan->Blocked().empty()) return base::Fail("refusing to apply");
  if (!plan->HasWork()) return {};
  if (!run.Bool("yes")) {
    KIV_ASSIGN_OR_RETURN(bool approved, ConfirmApply(ctx, r, *plan, prompting));
    if (!approved) {
      run.io().out("Aborted.\n");
      return {};
    }
  }
  return ApplyPlan(ctx, run, r, *client, lock, *plan);
}

}  // namespace

base::Status HandleApply(CommandRun& run) {
  auto cancellable = run.context().WithCancel();
  base::Status status;
  {
    // A hang-up (a closed terminal, a dropped ssh session) or a closed output is one more
    // request to stop: the change under way is finished and recorded as for the others.
    base::SignalWatch watch(
        [cancel = cancellable.cancel](int signo) { OnInterrupt(cancel, signo); },
        base::HangUp::kWatched);
    status = Run(run, cancellable.context);
  }
  cancellable.cancel();
  // What is still buffered for a closed output is dropped at the exit, not ended on.
  if (g_output_closed) (void)::signal(SIGPIPE, SIG_IGN);
  if (!status) return std::unexpected(ApplyError(status.error()));
  return {};
}

}  // namespace kiv::cli::apply_cmd
