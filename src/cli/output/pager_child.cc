#include "cli/output/pager_child.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <kiv/base/child_descriptors.h>
#include <kiv/base/child_signals.h>
#include <kiv/base/files.h>
#include <kiv/base/find_executable.h>

namespace kiv::cli::output {
namespace {

// How often a wait looks for the pager's end where no pidfd tells it.
constexpr int kLookMillis = 50;

// The system's default search path, as a shell without PATH uses it.
std::string DefaultSearchPath() {
  const size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

std::vector<char*> CStrings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Result<std::string> FindPager(const std::string& program, const base::Environment& env) {
  std::string path = env.Value("PATH");
  if (path.empty()) path = DefaultSearchPath();
  return base::FindExecutable(program, path);
}

base::Result<PagerChild> PagerChild::Start(const std::string& path, const std::string& program,
                                           std::vector<std::string> env, int input_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
  base::CloseDescriptorsInChildFrom(&actions, STDERR_FILENO + 1);
  std::vector<std::string> args = {program};
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);
  // The pager starts with SIGPIPE at its default, even when this process ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  base::DefaultSignalsInChild(&attr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return base::Fail(base::PathError("fork/exec", path, rc));
  // Opened before the pager can be reaped: the number is still the pager's. (The C library's
  // wrappers of the pidfd calls lack C linkage in C++ here, hence syscall.)
  return PagerChild(pid, base::Fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))));
}

base::Result<std::optional<int>> PagerChild::TryReap() {
  if (reaped_) return base::Fail("wait pager: waited for already");
  siginfo_t info{};
  const int rc = pidfd_.get() >= 0 ? waitid(P_PIDFD, pidfd_.get(), &info, WEXITED | WNOHANG)
                                   : waitid(P_PID, pid_, &info, WEXITED | WNOHANG);
  if (rc != 0) {
    if (errno == EINTR) return std::nullopt;
    if (errno != ECHILD) return base::Fail(base::PathError("wait", "pager", errno));
    reaped_ = true;  // by the system, at its end
    return 0;
  }
  if (info.si_pid == 0) return std::nullopt;
  reaped_ = true;
  if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status, 0);
  return W_EXITCODE(0, info.si_status);  // killed, or dumped its core
}

base::Result<std::optional<int>> PagerChild::WaitUntil(
    int wake_fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  KIV_ASSIGN_OR_RETURN(std::optional<int> status, TryReap());
  if (status) return status;
  int timeout = -1;
  if (deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
  }
  // Without a pidfd nothing wakes the poll at the pager's end: look now and then.
  if (pidfd_.get() < 0) timeout = timeout < 0 ? kLookMillis : std::min(timeout, kLookMillis);
  pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  (void)poll(fds, 2, timeout);
  return TryReap();
}

void PagerChild::Signal(int signo) {
  if (reaped_) return;
  if (pidfd_.get() >= 0) {
    (void)syscall(SYS_pidfd_send_signal, pidfd_.get(), signo, nullptr, 0);
  } else {
    (void)kill(pid_, signo);
  }
}

}  // namespace kiv::cli::output
