#include "cli/output/pager.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/thread_start.h>

#include "cli/output/pager_signals.h"
#include "cli/output/terminal_rules.h"

namespace kiv::cli::output {
namespace {

// Small socket buffers hold the feeder back to what the reader has scrolled to.
constexpr int kSocketBufferBytes = 128;
// How long a pager told by SIGTERM to go has before it is killed.
constexpr auto kPagerGrace = std::chrono::seconds(1);

base::Error SystemError(std::string_view what, int error_number) {
  const char* text = strerrordesc_np(error_number);  // unlike strerror, safe from any thread
  std::string reason = text != nullptr ? text : fmt::format("errno {}", error_number);
  reason[0] = base::ToAsciiLower(reason[0]);
  return base::Error(fmt::format("{}: {}", what, reason));
}

std::string SignalName(int sig) {
  const char* name = sigdescr_np(sig);
  std::string text = name != nullptr ? name : fmt::format("signal {}", sig);
  text[0] = base::ToAsciiLower(text[0]);
  return text;
}

// A write whose reader went away (EPIPE), from an output writer or a file of the system's.
bool IsBrokenPipe(const base::Error& error) {
  if (const auto* w = error.As<WriteFileError>(); w != nullptr && w->error_number == EPIPE) {
    return true;
  }
  const auto* os = error.As<base::OsError>();
  return os != nullptr && os->code == EPIPE;
}

// Starts the pager that `env` names on `theirs`, the pager's end of its input, which is closed
// here either way; `ours` is this process's end.
base::Result<StartedPager> StartOn(int ours, const std::string& ours_name, int theirs,
                                   const base::Environment& env,
                                   const std::vector<std::string>& entries, bool replace) {
  const base::Fd theirs_here(theirs);  // the pager's end lives on in the pager alone
  auto input = std::make_unique<FileWriter>(ours, ours_name, /*owns_fd=*/true);
  const std::string program = PagerProgram(env);
  KIV_ASSIGN_OR_RETURN(std::string path, FindPager(program, env));
  KIV_ASSIGN_OR_RETURN(
      PagerChild child,
      PagerChild::Start(path, program, PagerEnvironment(env, entries, replace), theirs));
  return StartedPager{std::make_shared<PagerInput>(std::move(input)), std::move(child), nullptr};
}

// Waits for the pager to end, reaping it. The first signal that would end the run stopped the
// pager's input (in the handler); a second one ends the pager: SIGTERM, then SIGKILL once
// kPagerGrace has passed.
base::Result<int> WaitForPager(PagerChild& pager, PagerSignals& signals) {
  using Clock = std::chrono::steady_clock;
  enum class Told { kNothing, kToEnd, kKilled } told = Told::kNothing;
  std::optional<Clock::time_point> kill_at;
  for (;;) {
    KIV_ASSIGN_OR_RETURN(std::optional<int> status, pager.WaitUntil(signals.wake_fd(), kill_at));
    if (status) return *status;
    signals.DrainWake();
    if (told == Told::kNothing && signals.ending_count() >= 2) {
      pager.Signal(SIGTERM);
      told = Told::kToEnd;
      kill_at = Clock::now() + kPagerGrace;
    } else if (told == Told::kToEnd && Clock::now() >= *kill_at) {
      pager.Signal(SIGKILL);
      told = Told::kKilled;
      kill_at.reset();
    }
  }
}

// Runs `callback` on the pager's input in a background thread that ends the input when done
// (on this thread, before the wait, when no thread can start), waits for the pager and
// decides the result as StreamThroughPager says.
base::Status FeedPager(PagerSignals& signals, StartedPager pager, WriterCallback callback) {
  struct Outcome {
    std::mutex mu;
    bool done = false;
    base::Status result;
  };
  auto outcome = std::make_shared<Outcome>();
  signals.StopOnEnding(pager.input);
  auto feed = [input = pager.input, callback = std::move(callback), outcome] {
    base::Status result = callback(*input);
    {
      // Noted before the pager's input ends: the pager may then end, and the waiting thread
      // look, before this thread runs again.
      std::lock_guard lock(outcome->mu);
      outcome->result = std::move(result);
      outcome->done = true;
    }
    input->Close();
  };
  // A writer still busy when the pager ends finishes on its own. Without a thread of its own the
  // output is written here, as the pager reads it, and a pager that ends first fails the write.
  // The writer never takes the signals: noted on its thread, one could land after the waiting
  // thread had looked, and the run would end as if it had not come.
  sigset_t taken, mask;
  sigemptyset(&taken);
  for (int signo : PagerSignals::kSignals) sigaddset(&taken, signo);
  pthread_sigmask(SIG_BLOCK, &taken, &mask);
  base::Result<std::thread> writer = base::StartThread(feed);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (writer) {
    writer->detach();
  } else {
    feed();
  }

  base::Result<int> status = WaitForPager(pager.child, signals);
  KIV_RETURN_IF_ERROR(signals.RestoreAndRaiseWhatCame());
  base::Status waited = status ? pager.judge(*status) : base::Fail(status.error());

  std::lock_guard lock(outcome->mu);
  if (!outcome->done || outcome->result) return waited;
  const WriteFileError* write_error = outcome->result.error().As<WriteFileError>();
  if (write_error != nullptr && write_error->name == pager.input->name()) return waited;
  return outcome->result;
}

}  // namespace

std::string PagerProgram(const base::Environment& env) {
  std::string pager = env.Value("PAGER");
  if (pager.empty()) return "less";
  return pager;
}

std::vector<std::string> PagerEnvironment(const base::Environment& run_env,
                                          const std::vector<std::string>& entries, bool replace) {
  std::vector<std::string> env;
  for (const std::string& entry : run_env.Entries()) {
    if (replace) {
      bool overridden = false;
      for (const std::string& added : entries) {
        std::string_view name = std::string_view(added).substr(0, added.find('=') + 1);
        if (entry.starts_with(name)) overridden = true;
      }
      if (overridden) continue;
    }
    env.emplace_back(entry);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

base::Status StreamOutput(std::string_view title, Writer* out, const base::Environment& env,
                          WriterCallback callback) {
  if (IsTerminal(out)) return StreamOutputOSSpecific(title, env, std::move(callback));
  return StreamToStdout(out != nullptr ? *out : ProcessStdout(), callback);
}

base::Status StreamOutputOSSpecific(std::string_view title, const base::Environment& env,
                                    WriterCallback callback) {
  return StreamThroughPager(title, env, std::move(callback),
                            {&StartPagerOnSocketPair, &StartPagerOnPipe});
}

base::Status StreamThroughPager(std::string_view title, const base::Environment& env,
                                WriterCallback callback, std::initializer_list<PagerStart> starts) {
  // Taken before the pager starts: a pager that sends a signal at once, or one typed as it
  // starts, must find the run waiting for it already.
  PagerSignals signals;
  for (PagerStart start : starts) {
    if (base::Result<StartedPager> pager = start(title, env)) {
      return FeedPager(signals, std::move(*pager), std::move(callback));
    }
  }
  // No pager holds the terminal: a signal that came meanwhile takes its course, and the ones
  // to come act as they would without a pager.
  KIV_RETURN_IF_ERROR(signals.RestoreAndRaiseWhatCame());
  return StreamToStdout(ProcessStdout(), callback);
}

base::Result<StartedPager> StartPagerOnSocketPair(std::string_view title,
                                                  const base::Environment& env) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Fail(SystemError("socketpair", errno));
  }
  int size = kSocketBufferBytes;
  if (setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
      setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    const int saved = errno;
    close(fds[0]);
    close(fds[1]);
    return base::Fail(SystemError("setsockopt", saved));
  }
  const std::string prompt = PromptOption(title);
  KIV_ASSIGN_OR_RETURN(StartedPager pager,
                       StartOn(fds[0], "parent-socket", fds[1], env,
                               {"LESS=-r " + prompt, "MORE=-r " + prompt}, /*replace=*/false));
  pager.judge = [](int status) -> base::Status {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return {};
    return base::Fail(fmt::format("Pager exited with non-zero exit status: {}", code));
  };
  return pager;
}

base::Result<StartedPager> StartPagerOnPipe(std::string_view title, const base::Environment& env) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(SystemError("pipe", errno));
  const std::string prompt = PromptOption(title);
  KIV_ASSIGN_OR_RETURN(StartedPager pager,
                       StartOn(fds[1], "|1", fds[0], env,
                               {"LESS=-X -r " + prompt, "MORE=-r " + prompt}, /*replace=*/true));
  pager.judge = [](int status) -> base::Status {
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return {};
      return base::Fail(fmt::format("exit status {}", WEXITSTATUS(status)));
    }
    return base::Fail("signal: " + SignalName(WTERMSIG(status)));
  };
  return pager;
}

base::Error DieOfSignal(int signo) {
  if (kill(getpid(), signo) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  return ExitError("", 128 + signo);
}

base::Error DieOfInterrupt() { return DieOfSignal(SIGINT); }

std::string PromptOption(std::string_view title) {
  // -P alone would read a first letter of m, M, s, h, w or = as the name of the prompt to set;
  // -Ps sets the short one, shown by default. In a prompt ?, :, ., % and the backslash are
  // syntax, taken literally after a backslash. (A dollar sign would end the option, with no
  // way to write one: a command's title never holds one.)
  std::string option = "-Ps";
  for (char c : title) {
    if (std::string_view("?:.%\\").find(c) != std::string_view::npos) option += '\\';
    option += c;
  }
  return option;
}

base::Status StreamToStdout(Writer& out, const WriterCallback& callback) {
  (void)signal(SIGPIPE, SIG_IGN);
  base::Status result = callback(out);
  if (!result && IsBrokenPipe(result.error())) return {};
  return result;
}

}  // namespace kiv::cli::output
