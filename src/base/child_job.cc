#include "kiv/base/child_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kiv::base {
namespace {

// How often a program that may stop is looked at: a stop reaches the shell within about this,
// and a continued job gets its program going again within about twice this.
constexpr int kWatchMillis = 100;

// Makes this process's group the terminal's foreground again. The group is in the background
// until then, where changing the foreground raises SIGTTOU unless the signal is held.
void TakeForeground(int terminal) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)::tcsetpgrp(terminal, ::getpgrp());
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ChildJob::ChildJob() : terminal_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {}

ChildJob::~ChildJob() {
  // A job left on the way out (memory running out as its output was read) is ended, and the
  // terminal comes back, as on any other failure.
  if (group_ > 0) {
    Kill();
    (void)Reap();
  }
  if (terminal_ >= 0) ::close(terminal_);
}

void ChildJob::NewGroupInChild(posix_spawnattr_t* attr) {
  short flags = 0;
  posix_spawnattr_getflags(attr, &flags);
  posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  posix_spawnattr_setpgroup(attr, 0);
}

void ChildJob::Started(pid_t pid) {
  group_ = pid;
  // Handed over from here, and only while this process's group holds the foreground, without
  // holding SIGTTOU: should the shell have taken the terminal meanwhile, the change stops this
  // process's job rather than take it from the shell. A program that wants the terminal sooner
  // stops for it, and Watch hands it over then.
  if (terminal_ >= 0 && ::tcgetpgrp(terminal_) == ::getpgrp()) {
    (void)::tcsetpgrp(terminal_, group_);
  }
}

void ChildJob::WaitReadable(int fd) {
  if (terminal_ < 0) return;  // nothing to watch for: the read itself waits
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, kWatchMillis);
    if (n > 0 || (n < 0 && errno != EINTR)) return;  // the read reports a failure
    Watch();
  }
}

void ChildJob::Kill() { (void)::kill(-group_, SIGKILL); }

ChildJob::End ChildJob::Reap() {
  // The program may still stop once its output has ended, so it is watched until it ends:
  // looked at soon at first, as it mostly ends with its output, then as often as WaitReadable.
  siginfo_t info{};
  for (int pause = 1;; pause = std::min(2 * pause, kWatchMillis)) {
    info = {};
    const int rc = ::waitid(P_PID, group_, &info, WEXITED | (terminal_ >= 0 ? WNOHANG : 0));
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0 || info.si_pid == group_) break;  // reaped, or reaped by someone else
    Watch();
    (void)::poll(nullptr, 0, pause);
  }
  End end;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    end.signal = info.si_status;
  } else {
    end.exit_status = info.si_status;
  }
  if (terminal_ >= 0 && ::tcgetpgrp(terminal_) == group_) {
    TakeForeground(terminal_);
    // An interrupt typed at the terminal reached the program's group alone; it would have
    // reached this process's group had the program been in it.
    if (end.signal == SIGINT) {
      (void)::kill(0, SIGINT);
      end.interrupted = true;
    }
  }
  group_ = -1;
  return end;
}

void ChildJob::Watch() {
  siginfo_t info{};
  const bool stopped = ::waitid(P_PID, group_, &info, WSTOPPED | WNOHANG) == 0 &&
                       info.si_pid == group_ && info.si_code == CLD_STOPPED;
  const pid_t ours = ::getpgrp();
  if (stopped) {
    const int stop = info.si_status;
    const pid_t foreground = ::tcgetpgrp(terminal_);
    // A program that stopped for want of the terminal while its group or this process's holds
    // the foreground (it was quicker than Started, or the shell gave the terminal back to this
    // job) is only handed it; any other stop is the job's.
    if ((stop == SIGTTIN || stop == SIGTTOU) && (foreground == ours || foreground == group_)) {
      if (foreground == ours) (void)::tcsetpgrp(terminal_, group_);
      (void)::kill(-group_, SIGCONT);
      return;
    }
    // SIGSTOP is passed on as SIGTSTP, which the system does not apply to an orphaned group,
    // so that no process of this job is left stopped with nobody to continue it.
    (void)::kill(0, stop == SIGSTOP ? SIGTSTP : stop);
    // The program is continued on the next look rather than now: the stop may reach this
    // thread a moment after the call, and the program must not go on before the job has
    // stopped and been continued (fg, bg). Where the stop does not apply (an orphaned group, a
    // caller that ignores it) the next look continues the program all the same.
    held_ = true;
    return;
  }
  if (!held_) return;
  held_ = false;
  // After fg the program gets the terminal back; after bg it is only continued, and stops
  // again, with the job, if it wants the terminal.
  if (::tcgetpgrp(terminal_) == ours) (void)::tcsetpgrp(terminal_, group_);
  (void)::kill(-group_, SIGCONT);
}

}  // namespace kiv::base
