#include "cli/output/pager.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/thread_start.h>

#include "cli/output/terminal_rules.h"

namespace kiv::cli::output {
namespace {

// Small socket buffers hold the feeder back to what the reader has scrolled to.
constexpr int kSocketBufferBytes = 128;

std::string Lowered(std::string text) {
  if (!text.empty()) text[0] = base::ToAsciiLower(text[0]);
  return text;
}

base::Error SystemError(std::string_view what, int error_number) {
  return base::Error(fmt::format("{}: {}", what, Lowered(strerror(error_number))));
}

// The path of `program` on the search path `dirs` (PATH's value); a name with a slash is taken
// as it is.
base::Result<std::string> LookPath(const std::string& program, std::string_view dirs) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (executable(program)) return program;
    return base::Fail(fmt::format("exec: \"{}\": no such executable file", program));
  }
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string dir(dirs.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (executable(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return base::Fail(fmt::format("exec: \"{}\": executable file not found in $PATH", program));
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `path` with argv {program} and `env`, `stdin_fd` as its descriptor 0.
base::Result<pid_t> Spawn(const std::string& path, std::string program,
                          std::vector<std::string> env, int stdin_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  base::CloseDescriptorsInChildFrom(&actions, STDERR_FILENO + 1);
  std::vector<std::string> args = {std::move(program)};
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);
  // The pager starts with SIGPIPE at its default, even when this process ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  base::DefaultSignalsInChild(&attr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(SystemError(fmt::format("fork/exec {}", path), rc));
  return pid;
}

std::string SignalName(int sig) {
  const char* name = strsignal(sig);
  return Lowered(name != nullptr ? name : fmt::format("signal {}", sig));
}

// A write whose reader went away (EPIPE), from an output writer or a file of the system's.
bool IsBrokenPipe(const base::Error& error) {
  if (const auto* w = error.As<WriteFileError>(); w != nullptr && w->error_number == EPIPE) {
    return true;
  }
  const auto* os = error.As<base::OsError>();
  return os != nullptr && os->code == EPIPE;
}

// What FeedPager takes while the pager runs: the interrupt, which the reader may type at the
// pager, and the signals that would end the run.
constexpr int kTaken[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static_assert(std::size(kTaken) == 4, "PagerSignals keeps one slot for each");
// How long a pager told by SIGTERM to go has before it is killed.
constexpr auto kPagerGrace = std::chrono::seconds(1);
// How often the wait looks for the pager's end where the system cannot tell it at once.
constexpr int kLookMillis = 50;

// Shared with the handler, which may run on any thread.
volatile sig_atomic_t interrupted = 0;
std::atomic<int> g_first_ending{0};   // the first signal that would end the run, or 0
std::atomic<int> g_endings{0};        // how many came
std::atomic<int> g_stop_feeding{-1};  // closed by the first one: the feeder stops
std::atomic<int> g_wake{-1};          // a byte for every signal wakes the wait
struct sigaction g_hang_up_before {};
static_assert(std::atomic<int>::is_always_lock_free);

void OnPagerSignal(int signo, siginfo_t* info, void*) {
  const int saved = errno;
  if (signo == SIGINT) {
    interrupted = 1;
  } else if (signo == SIGHUP && info != nullptr && info->si_code == SI_KERNEL) {
    // The terminal hung up, for its whole foreground, the pager too, and no reader is left:
    // the run ends at once, as it would without a pager. The signal, held back while this
    // handler runs, reaches the handler from before the pager as it returns.
    sigaction(SIGHUP, &g_hang_up_before, nullptr);
    (void)raise(SIGHUP);
  } else {
    int none = 0;
    g_first_ending.compare_exchange_strong(none, signo);
    g_endings.fetch_add(1);
    const int stop = g_stop_feeding.exchange(-1);
    if (stop >= 0) close(stop);
  }
  const char byte = 0;
  (void)!write(g_wake.load(), &byte, 1);
  errno = saved;
}

// Made once and kept for the process: a handler running late on another thread may still
// write into it. -1 when it cannot be made.
int WakePipe() {
  static const int read_end = [] {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_wake = fds[1];
    return fds[0];
  }();
  return read_end;
}

void Drain(int fd) {
  char bytes[64];
  while (fd >= 0 && read(fd, bytes, sizeof bytes) > 0) {
  }
}

// The pager's input as the feeder sees it: a write waits for room in the input or for the
// run's ending, which fails it as a pager that quit would, so that a feeder held up by a full
// input lets go of it and the input ends.
class PagerInput : public Writer {
 public:
  PagerInput(std::unique_ptr<FileWriter> file, base::Fd stop)
      : file_(std::move(file)), stop_(std::move(stop)) {
    // This process's end only: the pager's end of a pipe or socket pair is apart from it.
    const int flags = fcntl(file_->fd(), F_GETFL);
    if (flags >= 0) (void)fcntl(file_->fd(), F_SETFL, flags | O_NONBLOCK);
  }

  base::Status Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      pollfd fds[2] = {{file_->fd(), POLLOUT, 0}, {stop_.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::Fail(FileError("write", file_->name(), errno));
      }
      if (fds[1].revents != 0) return base::Fail(FileError("write", file_->name(), EPIPE));
      KIV_ASSIGN_OR_RETURN(size_t n, file_->WriteSome(bytes));
      bytes.remove_prefix(n);
    }
    return {};
  }
  int fd() const override { return file_->fd(); }
  void Close() { file_->Close(); }

 private:
  std::unique_ptr<FileWriter> file_;
  base::Fd stop_;
};

// Takes each of kTaken that is not ignored; notes which it took, and the handlers before.
void TakePagerSignals(bool taken[], struct sigaction before[]) {
  struct sigaction on {};
  on.sa_sigaction = OnPagerSignal;
  on.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&on.sa_mask);
  for (int signo : kTaken) sigaddset(&on.sa_mask, signo);
  for (size_t i = 0; i < std::size(kTaken); ++i) {
    struct sigaction& old = before[i];
    if (sigaction(kTaken[i], nullptr, &old) != 0) continue;
    // Ignored (the interrupt of a background job, a hang-up under nohup): it stays so.
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    if (kTaken[i] == SIGHUP) g_hang_up_before = old;
    taken[i] = sigaction(kTaken[i], &on, nullptr) == 0;
  }
}

// Waits for the pager to end, reaping it. The first signal that would end the run only stopped
// the feeding (in the handler); a second one ends the pager: SIGTERM, then SIGKILL once
// kPagerGrace has passed.
base::Result<int> WaitForPager(pid_t pid, int wake) {
  using Clock = std::chrono::steady_clock;
  // Readable once the pager has ended.
  const base::Fd ended(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return base::Fail(SystemError("wait", errno));
    if (!kill_at && g_endings.load() >= 2) {
      (void)kill(pid, SIGTERM);
      kill_at = Clock::now() + kPagerGrace;
    }
    int timeout = ended.get() < 0 || wake < 0 ? kLookMillis : -1;
    if (kill_at && !killed) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now()).count();
      if (left <= 0) {
        (void)kill(pid, SIGKILL);
        killed = true;
      } else {
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
      }
    }
    pollfd fds[2] = {{ended.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    (void)poll(fds, 2, timeout);
    Drain(wake);
  }
}

}  // namespace

// Taken before the pager starts: a pager that sends a signal at once, or one typed as it
// starts, must find the run waiting for it already.
PagerSignals::PagerSignals() {
  // Without a stop the feeder is only stopped by a pager that quits.
  int stop[2] = {-1, -1};
  if (pipe2(stop, O_CLOEXEC) == 0) stop_ = base::Fd(stop[0]);
  wake_ = WakePipe();
  Drain(wake_);
  interrupted = 0;
  g_first_ending = 0;
  g_endings = 0;
  g_stop_feeding = stop_.get() >= 0 ? stop[1] : -1;
  TakePagerSignals(taken_, before_);
}

PagerSignals::~PagerSignals() {
  if (GiveBack()) return;
  // No pager ran after all (none could start): what came meanwhile takes its course now.
  if (const int signo = g_first_ending.load(); signo != 0) (void)kill(getpid(), signo);
  if (interrupted) (void)kill(getpid(), SIGINT);
}

bool PagerSignals::GiveBack() {
  if (given_back_) return true;
  given_back_ = true;
  for (size_t i = 0; i < std::size(kTaken); ++i) {
    if (taken_[i]) sigaction(kTaken[i], &before_[i], nullptr);
  }
  if (const int unused = g_stop_feeding.exchange(-1); unused >= 0) close(unused);
  return false;
}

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
  PagerSignals signals;
  base::Result<PagerProcess> pager = OpenSocketPairPager(title, env);
  if (!pager || pager->input == nullptr) {
    return StreamToPagerWithPipe(signals, title, env, std::move(callback));
  }
  auto judge = [](int status) -> base::Status {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return {};
    return base::Fail(fmt::format("Pager exited with non-zero exit status: {}", code));
  };
  return FeedPager(signals, std::move(pager->input), std::move(callback), pager->pid, judge);
}

base::Result<PagerProcess> OpenSocketPairPager(std::string_view title,
                                               const base::Environment& run_env) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return base::Fail(SystemError("socketpair", errno));
  }
  int ours = fds[0], theirs = fds[1];
  // The pager's end only lives in the pager.
  struct CloseTheirs {
    int fd;
    ~CloseTheirs() { close(fd); }
  } close_theirs{theirs};

  int size = kSocketBufferBytes;
  if (setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0 ||
      setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    int saved = errno;
    close(ours);
    return base::Fail(SystemError("setsockopt", saved));
  }
  auto input = std::make_unique<FileWriter>(ours, "parent-socket", /*owns_fd=*/true);

  std::string program = PagerProgram(run_env);
  KIV_ASSIGN_OR_RETURN(std::string path, LookPath(program, run_env.Value("PATH")));
  const std::string prompt = PromptOption(title);
  std::vector<std::string> env =
      PagerEnvironment(run_env, {"LESS=-r " + prompt, "MORE=-r " + prompt}, /*replace=*/false);
  KIV_ASSIGN_OR_RETURN(pid_t pid, Spawn(path, program, std::move(env), theirs));
  return PagerProcess{std::move(input), pid};
}

base::Status StreamToPagerWithPipe(std::string_view title, const base::Environment& run_env,
                                   WriterCallback callback) {
  PagerSignals signals;
  return StreamToPagerWithPipe(signals, title, run_env, std::move(callback));
}

base::Status StreamToPagerWithPipe(PagerSignals& signals, std::string_view title,
                                   const base::Environment& run_env, WriterCallback callback) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Fail(SystemError("pipe", errno));
  int read_end = fds[0];
  auto input = std::make_unique<FileWriter>(fds[1], "|1", /*owns_fd=*/true);

  std::string program = PagerProgram(run_env);
  const std::string prompt = PromptOption(title);
  std::vector<std::string> env =
      PagerEnvironment(run_env, {"LESS=-X -r " + prompt, "MORE=-r " + prompt}, /*replace=*/true);
  base::Result<std::string> path = LookPath(program, run_env.Value("PATH"));
  base::Result<pid_t> pid =
      path ? Spawn(*path, program, std::move(env), read_end) : std::unexpected(path.error());
  if (!pid) {
    close(read_end);
    input.reset();
    return StreamToStdout(ProcessStdout(), callback);
  }
  if (close(read_end) != 0) return base::Fail(SystemError("close |0", errno));
  auto judge = [](int status) -> base::Status {
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return {};
      return base::Fail(fmt::format("exit status {}", WEXITSTATUS(status)));
    }
    return base::Fail("signal: " + SignalName(WTERMSIG(status)));
  };
  return FeedPager(signals, std::move(input), std::move(callback), *pid, judge);
}

base::Status FeedPager(PagerSignals& signals, std::unique_ptr<FileWriter> input,
                       WriterCallback callback, pid_t pager, JudgeFunction judge) {
  struct Outcome {
    std::mutex mu;
    bool done = false;
    base::Status result;
  };
  auto outcome = std::make_shared<Outcome>();
  std::string input_name = input->name();
  auto feed = [input = std::make_shared<PagerInput>(std::move(input), signals.TakeStop()),
               callback = std::move(callback), outcome] {
    base::Status result = callback(*input);
    {
      // Noted before the pager's input ends: the pager may then end, and the waiting thread
      // look, before this thread runs again.
      std::lock_guard lock(outcome->mu);
      outcome->result = std::move(result);
      outcome->done = true;
    }
    input->Close();  // ends the pager's input
  };
  // A writer still busy when the pager ends finishes on its own. Without a thread of its own the
  // output is written here, as the pager reads it, and a pager that ends first fails the write.
  // The writer never takes the signals: noted on its thread, one could land after the waiting
  // thread had looked, and the run would end as if it had not come.
  sigset_t taken, mask;
  sigemptyset(&taken);
  for (int signo : kTaken) sigaddset(&taken, signo);
  pthread_sigmask(SIG_BLOCK, &taken, &mask);
  base::Result<std::thread> writer = base::StartThread(feed);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (writer) {
    writer->detach();
  } else {
    feed();
  }

  base::Result<int> status = WaitForPager(pager, signals.wake());
  (void)signals.GiveBack();
  if (const int signo = g_first_ending.load(); signo != 0) return base::Fail(DieOfSignal(signo));
  if (interrupted) return base::Fail(DieOfInterrupt());
  base::Status waited = status ? judge(*status) : base::Fail(status.error());

  std::lock_guard lock(outcome->mu);
  if (!outcome->done || outcome->result) return waited;
  const WriteFileError* write_error = outcome->result.error().As<WriteFileError>();
  if (write_error != nullptr && write_error->name == input_name) return waited;
  return outcome->result;
}

base::Error DieOfSignal(int signo) {
  if (kill(getpid(), signo) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  return base::Error("", std::make_shared<ExitStatusError>(128 + signo));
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
