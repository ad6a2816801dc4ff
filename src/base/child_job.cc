#include "kiv/base/child_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

namespace kiv::base {
namespace {

// How often a program that may stop is looked at: a stop reaches the shell within about this,
// a program that asks for the terminal gets it within about this, and a continued job gets its
// program going again within about twice this.
constexpr int kWatchMillis = 100;

// Stops for the terminal passed on to this process's group one after another, the foreground
// never coming to it meanwhile, after which the terminal is taken as out of reach. Where the
// stop does not stop the group (an orphaned one) they come about two looks apart; a job that
// really stops needs someone to continue it each time.
constexpr int kMaxUnheededStops = 10;

// The hand-overs of every job of this process are made one at a time, so that the foreground
// read and its change are one step, and one program holds the terminal at a time: the job last
// handed it, until that job's end.
std::mutex g_terminal_lock;
const ChildJob* g_holder = nullptr;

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

bool Ignored(int signo) {
  struct sigaction now {};
  return ::sigaction(signo, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
         now.sa_handler == SIG_IGN;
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

void ChildJob::Started(pid_t pid, const Context& ctx) {
  group_ = pid;
  // Nothing is handed over here: the program may never use the terminal, and every other
  // process of this job keeps it meanwhile. Out of reach of what this process's group is sent,
  // the group is ended with this process instead.
  end_on_signal_ = EndGroupOnSignal(pid);
  if (!ctx.StopToken().stop_possible()) return;
  // The wake-up is for output held open by a process that left the group. Without it the
  // group is still ended, and its output mostly ends with it.
  (void)::pipe2(ended_, O_CLOEXEC | O_NONBLOCK);
  const int wake = ended_[1];
  end_on_done_ = ctx.OnDone([pid, wake] {
    (void)::kill(-pid, SIGKILL);
    if (wake >= 0) (void)!::write(wake, "", 1);
  });
}

bool ChildJob::WaitReadable(int fd) {
  if (terminal_ < 0 && ended_[0] < 0) return true;  // nothing to watch for: the read waits
  // A negative descriptor is left out by poll.
  pollfd p[2] = {{fd, POLLIN, 0}, {ended_[0], POLLIN, 0}};
  for (;;) {
    const int n = ::poll(p, 2, terminal_ >= 0 ? kWatchMillis : -1);
    if (p[1].revents != 0) return false;
    if (n > 0 || (n < 0 && errno != EINTR)) return true;  // the read reports a failure
    if (terminal_ >= 0) Watch();
  }
}

void ChildJob::Kill() {
  if (group_ > 0) (void)::kill(-group_, SIGKILL);
}

ChildJob::End ChildJob::Reap() {
  // The program may still stop once its output has ended, so it is watched until it ends:
  // looked at soon at first, as it mostly ends with its output, then as often as WaitReadable.
  // Its end is seen first and reaped after, once neither the signal clean-up nor the end of
  // the context has its group any more: its number is free for another once it is reaped.
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (terminal_ >= 0 ? WNOHANG : 0);
  for (int pause = 1;; pause = std::min(2 * pause, kWatchMillis)) {
    info = {};
    const int rc = ::waitid(P_PID, group_, &info, flags);
    if (rc != 0 && errno == EINTR) continue;
    if (rc != 0 || info.si_pid == group_) break;  // ended, or reaped by someone else
    Watch();
    (void)::poll(nullptr, 0, pause);
  }
  end_on_signal_.Release();
  end_on_done_.reset();  // waits for an ending under way on another thread
  for (int& fd : ended_) {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  if (info.si_pid == group_) {
    siginfo_t reaped{};
    while (::waitid(P_PID, group_, &reaped, WEXITED) != 0 && errno == EINTR) {
    }
  }
  End end;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    end.signal = info.si_status;
  } else {
    end.exit_status = info.si_status;
  }
  end.no_terminal = no_terminal_;
  bool typed_interrupt = false;
  if (terminal_ >= 0) {
    std::lock_guard lock(g_terminal_lock);
    if (g_holder == this) g_holder = nullptr;
    if (::tcgetpgrp(terminal_) == group_) {
      TakeForeground(terminal_);
      typed_interrupt = end.signal == SIGINT;
    }
  }
  // An interrupt typed at the terminal reached the program's group alone; it would have
  // reached this process's group had the program been in it.
  if (typed_interrupt) {
    (void)::kill(0, SIGINT);
    end.interrupted = true;
  }
  group_ = -1;
  held_ = wants_terminal_ = no_terminal_ = false;
  waiting_for_turn_ = unheeded_stops_ = 0;
  return end;
}

void ChildJob::Watch() {
  siginfo_t info{};
  const bool stopped = ::waitid(P_PID, group_, &info, WSTOPPED | WNOHANG) == 0 &&
                       info.si_pid == group_ && info.si_code == CLD_STOPPED;
  if (stopped) {
    waiting_for_turn_ = 0;
    Stopped(info.si_status);
  } else if (waiting_for_turn_ != 0) {
    Stopped(std::exchange(waiting_for_turn_, 0));
  } else if (held_) {
    Resume();
  }
}

void ChildJob::Stopped(int stop) {
  const bool for_terminal = stop == SIGTTIN || stop == SIGTTOU;
  if (for_terminal) {
    const Turn turn = AskForTerminal();
    if (turn == Turn::kHanded) return;
    if (turn == Turn::kWaiting) {
      waiting_for_turn_ = stop;
      return;
    }
    // The job is in the background: it stops as a whole, as it would for a read of its own,
    // unless nothing stops it there, and a read there would fail.
    if (Ignored(stop) || ++unheeded_stops_ > kMaxUnheededStops) {
      no_terminal_ = true;
      Kill();
      return;
    }
  }
  // SIGSTOP is passed on as SIGTSTP, which the system does not apply to an orphaned group,
  // so that no process of this job is left stopped with nobody to continue it.
  (void)::kill(0, stop == SIGSTOP ? SIGTSTP : stop);
  // The program is continued on the next look rather than now: the stop may reach this
  // thread a moment after the call, and the program must not go on before the job has
  // stopped and been continued (fg, bg). Where the stop does not apply (an orphaned group, a
  // caller that ignores it) the next look continues the program all the same.
  held_ = true;
  wants_terminal_ = for_terminal;
}

void ChildJob::Resume() {
  held_ = false;
  // After fg a program that had the terminal, or stopped for it, is handed it; after bg it is
  // only continued, and stops again, with the job, if it wants the terminal.
  if (wants_terminal_ || HoldsTerminal()) {
    const Turn turn = AskForTerminal();
    if (turn == Turn::kHanded) return;
    if (turn == Turn::kWaiting) {
      waiting_for_turn_ = SIGTTIN;
      return;
    }
  }
  (void)::kill(-group_, SIGCONT);
}

ChildJob::Turn ChildJob::AskForTerminal() {
  std::lock_guard lock(g_terminal_lock);
  if (g_holder != nullptr && g_holder != this) return Turn::kWaiting;
  const pid_t foreground = ::tcgetpgrp(terminal_);
  if (foreground == ::getpgrp()) {
    (void)::tcsetpgrp(terminal_, group_);
  } else if (foreground != group_) {
    return Turn::kElsewhere;
  }
  g_holder = this;
  unheeded_stops_ = 0;
  (void)::kill(-group_, SIGCONT);
  return Turn::kHanded;
}

bool ChildJob::HoldsTerminal() const {
  std::lock_guard lock(g_terminal_lock);
  return g_holder == this;
}

}  // namespace kiv::base
