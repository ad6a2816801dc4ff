#include "term/raw_mode.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <kiv/base/abrupt_end.h>

#include "term/terminal_restore.h"

namespace kiv::term {
namespace {

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What a signal handler needs to restore the terminal. Written only while no RawMode is
// active (g_restore unarmed), so the handler reads a settled copy.
struct Saved {
  int input_fd = -1;
  int output_fd = -1;
  // The terminal opened anew, non-blocking, so that a wait for a terminal that reads no more can
  // be ended without changing the descriptor the user's shell shares; -1 where it could not be.
  // Kept open for the process's life: a restore given up on may still be writing to it.
  int quick_fd = -1;
  // Where it could not be (it belongs to another user, as after su), a copy of the output's
  // descriptor for the view's life: an abrupt end points the output's own number at /dev/null
  // before the restore writes (StopTheDrawing), and the copy still names the terminal.
  int output_copy_fd = -1;
  int null_fd = -1;  // /dev/null, put in place of the output once an abrupt end restored it
  termios attributes{};
  char leave[RawMode::kMaxLeaveBytes] = {};
  size_t leave_size = 0;
  bool taken[sizeof(kSignals) / sizeof(kSignals[0])] = {};
  struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])] = {};
};
Saved g_saved;
TerminalRestore g_restore;
// A RawMode is alive, its program perhaps still drawing on another thread.
std::atomic<bool> g_showing{false};

// Whether two descriptors name one terminal: a number once used for another may be reused.
bool SameTerminal(int a, int b) {
  struct stat x {
  }, y{};
  return fstat(a, &x) == 0 && fstat(b, &y) == 0 && S_ISCHR(x.st_mode) && S_ISCHR(y.st_mode) &&
         x.st_rdev == y.st_rdev;
}

bool g_fail_reopen = false;  // FailTerminalReopenForTesting

void OpenDescriptors(int output_fd) {
  if (g_saved.null_fd < 0) g_saved.null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_saved.quick_fd >= 0 && !SameTerminal(g_saved.quick_fd, output_fd)) {
    close(g_saved.quick_fd);
    g_saved.quick_fd = -1;
  }
  if (g_saved.quick_fd < 0 && !g_fail_reopen) {
    g_saved.quick_fd = open(fmt::format("/proc/self/fd/{}", output_fd).c_str(),
                            O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  // Above the standard numbers, which are the ones an ending points elsewhere.
  if (g_saved.quick_fd < 0) g_saved.output_copy_fd = fcntl(output_fd, F_DUPFD_CLOEXEC, 3);
}

void CloseOutputCopy() {
  if (g_saved.output_copy_fd >= 0) close(g_saved.output_copy_fd);
  g_saved.output_copy_fd = -1;
}

// The output's own description, shared with the user's shell.
int SharedOutput() {
  return g_saved.output_copy_fd >= 0 ? g_saved.output_copy_fd : g_saved.output_fd;
}

// Only async-signal-safe calls. Without a limit (a normal end) the terminal's output is let
// drain before its settings change, as a slow terminal that still reads needs; with one,
// nothing waits on the terminal past it, and what it has not taken by then is given up.
void RestoreTerminal(long give_up_at) {
  if (give_up_at == 0) {
    tcsetattr(g_saved.input_fd, TCSAFLUSH, &g_saved.attributes);
  } else {
    tcflush(g_saved.input_fd, TCIFLUSH);
    tcsetattr(g_saved.input_fd, TCSANOW, &g_saved.attributes);
  }
  int fd = g_saved.quick_fd;
  int flags = -1;
  if (fd < 0) {
    // Only the shared description: made non-blocking for the writes alone, then put back.
    fd = SharedOutput();
    flags = fcntl(fd, F_GETFL);
    if (give_up_at == 0 || flags < 0 || (flags & O_NONBLOCK) != 0) {
      flags = -1;
    } else {
      (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
  }
  if (g_restore.WriteBeforeDeadline(fd, std::string_view(g_saved.leave, g_saved.leave_size),
                                    give_up_at)) {
    (void)g_restore.WriteBeforeDeadline(fd, kShowCursor, give_up_at);
  }
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags);
}

// For every ending but a fatal signal's, the destructor's included, on whatever thread: an
// ending that comes while another thread restores waits for it.
void RestoreIfActive() { g_restore.Restore(&RestoreTerminal); }

// An ending of the process that unwinds nothing, while the program may still draw on another
// thread: a frame it wrote after the restore would land on the user's screen and erase the
// ending's message, so its output goes nowhere from then on. (A fatal signal's handler leaves
// it: the signal may go on to a watch that winds the run down in order, still printing.)
// Not where the keyboard is read through the same descriptor, which the restore still needs.
void StopTheDrawing() {
  if (g_showing.exchange(false) && g_saved.null_fd >= 0 && g_saved.input_fd != g_saved.output_fd) {
    (void)dup2(g_saved.null_fd, g_saved.output_fd);
  }
}

// kiv/base/abrupt_end.h's hook. The drawing stops first: a frame written after the restore's
// own writes would leave the view's remains below them.
void RestoreBeforeAbruptEnd() {
  StopTheDrawing();
  RestoreIfActive();
}

void OnFatalSignal(int signo) {
  g_restore.Restore(&RestoreTerminal, /*bounded=*/true);
  // Die of the signal as the process would have without us.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == signo) sigaction(signo, &g_saved.previous[i], nullptr);
  }
  (void)raise(signo);  // if it fails the process goes on, the terminal already restored
}

// Takes the signals over, but for one the process was started with ignored (the interrupt of
// a background job), which stays ignored.
void TakeSignals() {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // One restore at a time: a further signal waits until this one has ended the process.
  for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    g_saved.taken[i] = false;
    if (sigaction(kSignals[i], nullptr, &g_saved.previous[i]) != 0) continue;
    if ((g_saved.previous[i].sa_flags & SA_SIGINFO) == 0 &&
        g_saved.previous[i].sa_handler == SIG_IGN) {
      continue;
    }
    g_saved.taken[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void GiveSignalsBack() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (g_saved.taken[i]) sigaction(kSignals[i], &g_saved.previous[i], nullptr);
    g_saved.taken[i] = false;
  }
}

}  // namespace

base::Result<std::unique_ptr<RawMode>> RawMode::Enter(int input_fd, int output_fd,
                                                      std::string_view enter,
                                                      std::string_view leave) {
  if (g_restore.armed()) return base::Fail("the terminal is already in raw mode");
  if (leave.size() > kMaxLeaveBytes) return base::Fail("terminal restore sequence too long");
  termios attributes{};
  if (tcgetattr(input_fd, &attributes) != 0) {
    return base::Fail(fmt::format("reading the terminal's settings: {}", std::strerror(errno)));
  }
  g_saved.input_fd = input_fd;
  g_saved.output_fd = output_fd;
  g_saved.attributes = attributes;
  std::copy(leave.begin(), leave.end(), g_saved.leave);
  g_saved.leave_size = leave.size();

  termios raw = attributes;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  OpenDescriptors(output_fd);
  (void)base::RunOnAbruptEnd(&RestoreBeforeAbruptEnd);  // the table has room for the few there are
  TakeSignals();
  // Armed in two steps around the change: from Arm() on, a signal on this thread restores at
  // once whatever has changed so far, while an ending on another thread waits for Changed()
  // rather than restore a terminal that is still being changed behind it.
  g_restore.Arm();
  if (tcsetattr(input_fd, TCSAFLUSH, &raw) != 0) {
    int error_number = errno;
    g_restore.Disarm();
    GiveSignalsBack();
    CloseOutputCopy();
    return base::Fail(
        fmt::format("setting the terminal to raw mode: {}", std::strerror(error_number)));
  }
  // The cursor hidden and the view's modes on before Changed(): another thread's ending
  // restores only once they all are, so that none is left on behind its restore. A terminal
  // that is gone has nothing to switch any more.
  const int fd = g_saved.quick_fd >= 0 ? g_saved.quick_fd : SharedOutput();
  if (g_restore.WriteBeforeDeadline(fd, kHideCursor, 0)) {
    (void)g_restore.WriteBeforeDeadline(fd, enter, 0);
  }
  g_restore.Changed();
  g_showing.store(true);
  return std::unique_ptr<RawMode>(new RawMode());
}

RawMode::~RawMode() {
  // The program has stopped drawing: its output stays what it was.
  g_showing.store(false);
  RestoreIfActive();
  GiveSignalsBack();
  // Unless another thread's restore, given up on, may still write through it.
  if (!g_restore.armed()) CloseOutputCopy();
}

void FailTerminalReopenForTesting() { g_fail_reopen = true; }

}  // namespace kiv::term
