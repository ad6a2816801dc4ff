#include "cli/output/pager.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/files.h>
#include <kiv/base/thread_start.h>

#include "cli/output/terminal_rules.h"

namespace kiv::cli::output {
namespace {

// Small socket buffers hold the feeder back to what the reader has scrolled to.
constexpr int kSocketBufferBytes = 128;

volatile sig_atomic_t interrupted = 0;

void NoteInterrupt(int) { interrupted = 1; }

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

// Waits for `pid`, retrying when a signal interrupts the wait.
base::Result<int> WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Fail(SystemError("wait", errno));
  }
  return status;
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
  base::Result<PagerProcess> pager = OpenSocketPairPager(title, env);
  if (!pager || pager->input == nullptr) {
    return StreamToPagerWithPipe(title, env, std::move(callback));
  }
  pid_t pid = pager->pid;
  auto wait = [pid]() -> base::Status {
    KIV_ASSIGN_OR_RETURN(int status, WaitStatus(pid));
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 0) return {};
    return base::Fail(fmt::format("Pager exited with non-zero exit status: {}", code));
  };
  return FeedPager(std::move(pager->input), std::move(callback), wait);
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
  pid_t child = *pid;
  auto wait = [child]() -> base::Status {
    KIV_ASSIGN_OR_RETURN(int status, WaitStatus(child));
    if (WIFEXITED(status)) {
      if (WEXITSTATUS(status) == 0) return {};
      return base::Fail(fmt::format("exit status {}", WEXITSTATUS(status)));
    }
    return base::Fail("signal: " + SignalName(WTERMSIG(status)));
  };
  return FeedPager(std::move(input), std::move(callback), wait);
}

base::Status FeedPager(std::unique_ptr<FileWriter> input, WriterCallback callback,
                       WaitFunction wait) {
  struct sigaction on_interrupt {
  }, previous{};
  on_interrupt.sa_handler = NoteInterrupt;
  sigemptyset(&on_interrupt.sa_mask);
  interrupted = 0;
  sigaction(SIGINT, &on_interrupt, &previous);

  struct Outcome {
    std::mutex mu;
    bool done = false;
    base::Status result;
  };
  auto outcome = std::make_shared<Outcome>();
  std::string input_name = input->name();
  auto feed = [input = std::shared_ptr<FileWriter>(std::move(input)),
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
  // The writer never takes the interrupt: noted on its thread, it could land after the waiting
  // thread had looked, and the run would end as if the user had not typed it.
  sigset_t interrupt, mask;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &mask);
  base::Result<std::thread> writer = base::StartThread(feed);
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (writer) {
    writer->detach();
  } else {
    feed();
  }

  base::Status waited = wait();
  sigaction(SIGINT, &previous, nullptr);
  if (interrupted) return base::Fail(DieOfInterrupt());

  std::lock_guard lock(outcome->mu);
  if (!outcome->done || outcome->result) return waited;
  const WriteFileError* write_error = outcome->result.error().As<WriteFileError>();
  if (write_error != nullptr && write_error->name == input_name) return waited;
  return outcome->result;
}

base::Error DieOfInterrupt() {
  if (kill(getpid(), SIGINT) == 0) std::this_thread::sleep_for(std::chrono::seconds(1));
  return base::Error("", std::make_shared<ExitStatusError>(130));
}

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
