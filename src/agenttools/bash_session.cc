#include "kiv/agenttools/bash_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <new>
#include <thread>
#include <vector>

#include <kiv/agenttools/bash_output.h>
#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/process.h>
#include <kiv/agenttools/saved_output.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/base/duration.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/float_format.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/thread_start.h>

namespace kiv::agenttools {
namespace {

constexpr size_t kReadSize = 32'768;
constexpr std::chrono::milliseconds kDrainWait{200};

constexpr std::string_view kSetupLine =
    "exec 10>&- 11>&-; { exec 30>&10 31>&11; } >/dev/null 2>&1; exec >/dev/null 2>&1; command "
    "printf '\\0' >&31\n";

base::Error SessionClosed() {
  return base::Error("session closed", std::make_shared<SessionClosedError>());
}

base::Error ShellGone() {
  return base::Error(
      "[This command did not run, because the shell is gone. Call bash with restart set to true "
      "to start a new one. It starts in the original working directory, without the old shell's "
      "variables, activated environments and background jobs.]",
      std::make_shared<ShellGoneError>());
}

base::Error CommandTimedOut() {
  return base::Error("bash: command timed out", std::make_shared<CommandTimedOutError>());
}

base::Error SessionTerminated() {
  return base::Error("bash session terminated", std::make_shared<ShellTerminatedError>());
}

std::string NewSentinel() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // the kernel always has entropy for getrandom once booted
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return "__KIV_CMD_" + hex + "_DONE__";
}

std::string Script(std::string_view command, std::string_view sentinel) {
  std::string quoted;
  for (char c : command) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  const std::string s1(sentinel.substr(0, 8)), s2(sentinel.substr(8));
  return "\\builtin unset __kiv_status; { \\builtin eval '{ :\n" + quoted +
         "\n\n}\n__kiv_status=$?'; } </dev/null >&30 2>&31; ! \\builtin : "
         "\"${__kiv_status=$?}\"\n__kiv_status=${__kiv_status-$?} && \\builtin printf "
         "'\\n%s%s%d\\n' " +
         s1 + " " + s2 + " \"$__kiv_status\" >&31 && \\builtin printf '\\n%s%s%d\\n' " + s1 + " " +
         s2 + " 0 >&30 || \\builtin exit\n";
}

// Writes to a pipe whose reader may be gone without the process getting SIGPIPE: the signal a
// failed write raises is aimed at the writing thread, which blocks it and then takes it back.
// Gives 0 or the errno of the failed write.
int WriteIgnoringPipe(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const int err = base::WriteAllOrErrno(fd, data);
  if (err == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> ShellEnvironment(const AgentToolContext& owner) {
  std::vector<std::string> entries;
  if (owner.env) {
    for (const auto& [name, value] : *owner.env) entries.push_back(name + "=" + value);
  } else {
    entries = ScrubbedEnviron(owner.run_env);
  }
  for (const char* fixed : {"PS1=", "PS2=", "TERM=dumb", "HISTFILE=", "BASH_ENV="}) {
    entries.emplace_back(fixed);
  }
  // A later entry replaces an earlier one of the same name.
  std::map<std::string, size_t> last;
  for (size_t i = 0; i < entries.size(); ++i) {
    last[entries[i].substr(0, entries[i].find('='))] = i;
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (last[entries[i].substr(0, entries[i].find('='))] == i) out.push_back(entries[i]);
  }
  return out;
}

}  // namespace

struct BashSession::RunState {
  explicit RunState(const std::string& spill_dir) : out(spill_dir), err(spill_dir) {}

  std::string sentinel;
  bool finished = false;
  // The command can no longer finish: the script could not be sent, or a stream of the shell
  // ended before its sentinel line came.
  std::optional<base::Error> broken;
  BashStream out, err;
};

// One running shell and its watchdog. The threads that drain its streams, reap it and send it
// commands hold the shell alone, never the session, so that a session let go is destroyed and
// its destructor ends the shell.
struct BashSession::Shell {
  pid_t pid = -1;
  int stdin_fd = -1;
  pid_t watchdog = -1;
  int watchdog_fd = -1;  // the write end of the watchdog's input, never written

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  int readers_left = 2;
  bool drained = false;
  bool exited = false;
  int exit_code = -1;
  std::shared_ptr<RunState> run;

  std::once_flag kill_once;

  ~Shell() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    if (watchdog_fd >= 0) ::close(watchdog_fd);
  }

  // Reads one of the shell's streams into the current command's until it ends, with `buf`.
  void Drain(int fd, bool error_stream, std::string buf);
  void Pump(int fd, bool error_stream, std::string& buf);
  void Wait();
  // Ends the shell's process group and its watchdog, and waits until the shell is reaped and,
  // briefly, until its streams are drained.
  void Kill();
  void KillAfterOutput();
};

BashSession::~BashSession() {
  std::shared_ptr<Shell> shell;
  {
    std::lock_guard lock(mu_);
    (void)RemoveSavedOutputLocked();
    shell = std::move(shell_);
  }
  if (shell) shell->Kill();
}

pid_t BashSession::ShellPid() {
  std::lock_guard lock(mu_);
  return shell_ ? shell_->pid : -1;
}

base::Status BashSession::StartShellLocked() {
  // What the shell needs is made first: a shortage of memory then leaves nothing behind.
  auto shell = std::make_shared<Shell>();
  std::string buffers[2] = {std::string(kReadSize, '\0'), std::string(kReadSize, '\0')};
  ChildLaunch launch;
  launch.program = "/bin/bash";
  launch.argv = {"/bin/bash", "--noprofile", "--norc"};
  launch.env = ShellEnvironment(*owner_);
  launch.dir = owner_->workdir;
  launch.new_session = true;
  launch.fds.reserve(3);

  int in[2], out[2], err[2];
  auto fail = [](const base::Error& e) { return base::Fail(base::Error::Wrap("start bash", e)); };
  if (auto made = MakePipe(out); !made) return fail(made.error());
  if (auto made = MakePipe(err); !made) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(made.error());
  }
  if (auto made = MakePipe(in); !made) {
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    return fail(made.error());
  }
  launch.fds.push_back({in[0], 0});
  launch.fds.push_back({out[1], 1});
  launch.fds.push_back({err[1], 2});
  auto pid = Spawn(launch);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!pid) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return fail(pid.error());
  }
  shell->pid = *pid;
  shell->stdin_fd = in[1];

  // Until the session holds the shell, every way out of here, memory running out included,
  // ends it and closes the read ends that no drain took.
  struct Handover {
    Shell& shell;
    int fds[2];
    bool reaping = false;  // the reaper runs: Kill waits for it
    bool done = false;
    ~Handover() {
      if (done) return;
      if (reaping) {
        shell.Kill();
      } else {
        ::kill(-shell.pid, SIGKILL);
        ::kill(shell.pid, SIGKILL);
        Reap(shell.pid);
        if (shell.watchdog > 0) {
          ::kill(shell.watchdog, SIGKILL);
          Reap(shell.watchdog);
        }
      }
      for (int fd : fds) {
        if (fd >= 0) ::close(fd);
      }
    }
  } handover{*shell, {out[0], err[0]}};
  if (int failed = WriteIgnoringPipe(in[1], kSetupLine); failed != 0) {
    return fail(base::PathError("write", "the shell's input", failed));
  }

  // The watchdog: when this program ends, however, its input reaches its end and it kills the
  // shell's process group. It holds the read ends too, so the shell is never stopped by a
  // broken pipe before that.
  int watch[2];
  if (MakePipe(watch)) {
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ChildLaunch w;
    w.program = "/bin/bash";
    w.argv = {"/bin/bash", "--noprofile", "--norc", "-c",
              "read; kill -KILL -- -" + std::to_string(*pid)};
    w.dir = "/";
    w.new_session = true;
    w.fds = {{watch[0], 0}, {out[0], 3}, {err[0], 4}};
    if (devnull >= 0) {
      w.fds.push_back({devnull, 1});
      w.fds.push_back({devnull, 2});
    }
    auto wpid = Spawn(w);
    ::close(watch[0]);
    if (devnull >= 0) ::close(devnull);
    if (wpid) {
      shell->watchdog = *wpid;
      shell->watchdog_fd = watch[1];
    } else {
      ::close(watch[1]);
    }
  }

  // The reaper first: once it runs, Kill ends the shell whichever of the others cannot start.
  auto reaper = base::StartThread([shell] { shell->Wait(); });
  if (!reaper) return fail(reaper.error());
  reaper->detach();
  handover.reaping = true;
  for (int i : {0, 1}) {
    auto drain = base::StartThread([shell, fd = handover.fds[i], error_stream = i == 1,
                                    buf = std::move(buffers[i])]() mutable {
      shell->Drain(fd, error_stream, std::move(buf));
    });
    if (!drain) return fail(drain.error());
    drain->detach();
    handover.fds[i] = -1;
  }
  handover.done = true;
  shell_ = shell;
  return {};
}

void BashSession::Shell::Drain(int fd, bool error_stream, std::string buf) {
  bool out_of_memory = false;
  try {
    Pump(fd, error_stream, buf);
  } catch (const std::bad_alloc&) {
    // Reading stops: the command cannot finish, and fails with the reason.
    out_of_memory = true;
  }
  ::close(fd);
  std::lock_guard lock(mu);
  if (--readers_left == 0) drained = true;
  std::shared_ptr<RunState> current = run;
  if (current != nullptr && !(error_stream ? current->err : current->out).ended() &&
      !current->broken) {
    current->broken = out_of_memory ? base::Error("out of memory")
                                    : base::Error(std::string("the shell's ") +
                                                  (error_stream ? "error" : "output") +
                                                  " stream ended before the command did");
  }
  cv.notify_all();
}

void BashSession::Shell::Pump(int fd, bool error_stream, std::string& buf) {
  std::string first;  // bytes after the set-up line's NUL
  if (error_stream) {
    // The set-up line ends by writing one NUL to the error pipe; what comes before it is not
    // a command's output.
    char small[4096];
    for (;;) {
      ssize_t n = ::read(fd, small, sizeof small);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::string_view got(small, static_cast<size_t>(n));
      size_t nul = got.find('\0');
      if (nul != std::string_view::npos) {
        first = got.substr(nul + 1);
        break;
      }
    }
  }
  auto feed = [&](std::string_view chunk) {
    std::lock_guard lock(mu);
    std::shared_ptr<RunState> current = run;
    if (current == nullptr) return;  // output of background jobs between commands
    BashStream& stream = error_stream ? current->err : current->out;
    if (stream.ended()) return;
    stream.Feed(chunk, current->sentinel);
    if (current->out.ended() && current->err.ended()) {
      current->finished = true;
      cv.notify_all();
    }
  };
  if (!first.empty()) feed(first);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    feed(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
}

void BashSession::Shell::Wait() {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  {
    std::lock_guard lock(mu);
    exited = true;
    exit_code = (got > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    cv.notify_all();
  }
  KillAfterOutput();
}

void BashSession::Shell::Kill() {
  std::call_once(kill_once, [&] {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (watchdog > 0) {
      ::kill(watchdog, SIGKILL);
      Reap(watchdog);
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return exited; });
    cv.wait_for(lock, kDrainWait, [&] { return drained; });
  });
}

void BashSession::Shell::KillAfterOutput() {
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kDrainWait, [&] { return drained; });
  }
  Kill();
}

base::Status BashSession::RemoveSavedOutputLocked() {
  if (!saved_output_) return {};
  UnregisterSavedOutputDir(saved_output_->path());
  base::Status removed = saved_output_->Remove();
  saved_output_.reset();
  return removed;
}

std::string BashSession::EndRun(const std::shared_ptr<Shell>& shell, int status,
                                std::string_view note) {
  std::shared_ptr<RunState> run;
  {
    std::lock_guard lock(shell->mu);
    run = std::move(shell->run);
    shell->run = nullptr;
  }
  if (run == nullptr) return "";
  std::lock_guard lock(mu_);
  // The full output of a long command goes to a fresh owner-only folder of the session, which
  // replaces the previous one.
  SavedFileSource source = [this]() -> base::Result<SavedFile> {
    if (closed_) return base::Fail(SessionClosed());
    (void)RemoveSavedOutputLocked();
    KIV_ASSIGN_OR_RETURN(
        base::ScratchFolder folder,
        base::ScratchFolder::Create(CanonicalRoot(owner_->TempDir()), "bash-output-",
                                    /*follow_link=*/true));
    const std::string dir = folder.path();
    saved_output_.emplace(std::move(folder));
    RegisterSavedOutputDir(dir, owner_);
    // Inside a fresh owner-only folder that goes as a whole: the file needs no staging.
    std::string file = base::path::Join({dir, "XXXXXX.txt"});
    int fd = ::mkostemps(file.data(), 4, O_CLOEXEC);
    if (fd < 0) return base::Fail(base::PathError("open", file, errno));
    ::fchmod(fd, 0600);
    return SavedFile{fd, file};
  };
  return BashOutput(run->out, run->err, status, note, source);
}

BashExecResult BashSession::Exec(const base::Context& ctx, std::string_view command,
                                 std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kBashDefaultTimeout;
  return Run(ctx, command, timeout, false);
}

BashExecResult BashSession::Run(const base::Context& ctx, std::string_view command,
                                std::chrono::nanoseconds timeout, bool restart) {
  // Take the turn, or go on without it once the call's context has ended.
  bool have_turn = false;
  {
    auto wake = ctx.OnDone([this] {
      std::lock_guard lock(turn_mu_);
      turn_cv_.notify_all();
    });
    std::unique_lock lock(turn_mu_);
    turn_cv_.wait(lock, [&] { return !turn_busy_ || ctx.Done(); });
    if (!turn_busy_) {
      turn_busy_ = true;
      have_turn = true;
    }
  }
  struct TurnRelease {
    BashSession* s;
    bool held;
    ~TurnRelease() {
      if (!held) return;
      std::lock_guard lock(s->turn_mu_);
      s->turn_busy_ = false;
      s->turn_cv_.notify_one();
    }
  } release{this, have_turn};

  if (restart && !ctx.Done()) {
    KillShell();
    {
      std::lock_guard lock(mu_);
      shell_ = nullptr;
    }
    if (command.empty()) return {"bash session restarted", 0, {}};
  }
  if (auto err = ctx.Err()) return {"", -1, base::Fail(*err)};

  std::shared_ptr<Shell> shell;
  {
    std::lock_guard lock(mu_);
    if (closed_) return {"", -1, base::Fail(SessionClosed())};
    if (shell_ == nullptr) {
      if (auto started = StartShellLocked(); !started) {
        return {"", -1, base::Fail(started.error())};
      }
    }
    shell = shell_;
  }
  auto run = std::make_shared<RunState>(owner_->TempDir());
  run->sentinel = NewSentinel();
  {
    std::lock_guard lock(shell->mu);
    if (shell->exited) return {"", -1, base::Fail(ShellGone())};
    shell->run = run;
  }
  // The script is written on a thread of its own: a shell that does not read its input must not
  // keep the command from timing out.
  auto writer = base::StartThread([shell, run, script = Script(command, run->sentinel)] {
    if (int err = WriteIgnoringPipe(shell->stdin_fd, script); err != 0) {
      std::lock_guard lock(shell->mu);
      if (!run->broken) run->broken = base::PathError("write", "the shell's input", err);
      shell->cv.notify_all();
    }
  });
  if (!writer) {
    // Nothing was sent: the shell and its state stay for the next command.
    std::lock_guard lock(shell->mu);
    shell->run = nullptr;
    return {"", -1, base::Fail(writer.error())};
  }
  writer->detach();

  const auto deadline = base::AddSaturating(std::chrono::steady_clock::now(), timeout);
  bool timed_out = false;
  {
    auto wake = ctx.OnDone([shell] {
      std::lock_guard lock(shell->mu);
      shell->cv.notify_all();
    });
    std::unique_lock lock(shell->mu);
    timed_out = !shell->cv.wait_until(lock, deadline, [&] {
      return run->finished || shell->exited || run->broken || ctx.Done();
    });
    if (run->broken && !run->finished && !shell->exited && !timed_out && !ctx.Done()) {
      // A shell's streams end just before it is reaped when it exits: that end is its exit's.
      shell->cv.wait_for(lock, kDrainWait, [&] { return shell->exited || ctx.Done(); });
    }
    if (run->finished) {
      lock.unlock();
      int status = run->err.status();
      return {EndRun(shell, status, ""), status, {}};
    }
    if (shell->exited && !timed_out && !ctx.Done()) {
      lock.unlock();
      shell->KillAfterOutput();
      int status;
      {
        std::lock_guard relock(shell->mu);
        status = shell->exit_code;
      }
      return {EndRun(shell, status, ""), status, base::Fail(SessionTerminated())};
    }
    if (run->broken && !timed_out && !ctx.Done()) {
      // Waiting would be for ever: the shell goes.
      base::Error cause = *run->broken;
      lock.unlock();
      shell->Kill();
      return {EndRun(shell, -1, ""), -1,
              base::Fail(base::Error::WithCause("bash session terminated: " + cause.message(),
                                                cause, std::make_shared<ShellTerminatedError>()))};
    }
  }
  shell->Kill();
  if (timed_out) {
    std::chrono::duration<double> seconds = timeout;
    std::string note = "\ncommand timed out after " + base::FormatFloatG(seconds.count()) + "s\n";
    return {EndRun(shell, -1, note), -1, base::Fail(CommandTimedOut())};
  }
  std::optional<base::Error> err = ctx.Err();
  return {EndRun(shell, -1, ""), -1, base::Fail(err ? *err : base::Error("context canceled"))};
}

void BashSession::KillShell() {
  std::shared_ptr<Shell> shell;
  {
    std::lock_guard lock(mu_);
    shell = shell_;
    (void)RemoveSavedOutputLocked();
  }
  if (shell) shell->Kill();
}

base::Status BashSession::Close() {
  std::shared_ptr<Shell> shell;
  base::Status removed;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    shell = shell_;
    removed = RemoveSavedOutputLocked();
  }
  if (shell) shell->Kill();
  return removed;
}

}  // namespace kiv::agenttools
