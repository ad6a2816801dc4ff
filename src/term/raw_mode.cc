#include "term/raw_mode.h"

#include <fmt/format.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <kiv/base/abrupt_end.h>
#include <kiv/base/fd.h>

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
  termios attributes{};
  char leave[RawMode::kMaxLeaveBytes] = {};
  size_t leave_size = 0;
  struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])] = {};
};
Saved g_saved;
TerminalRestore g_restore;

// Only async-signal-safe calls: tcsetattr and write.
void RestoreTerminal() {
  tcsetattr(g_saved.input_fd, TCSAFLUSH, &g_saved.attributes);
  if (g_saved.leave_size > 0) {
    ssize_t ignored = write(g_saved.output_fd, g_saved.leave, g_saved.leave_size);
    (void)ignored;
  }
  ssize_t ignored = write(g_saved.output_fd, kShowCursor, sizeof(kShowCursor) - 1);
  (void)ignored;
}

// For every ending, the destructor's included, on whatever thread: an ending that comes while
// another thread restores waits for it (kiv/base/abrupt_end.h's hooks run it too).
void RestoreIfActive() { g_restore.Restore(&RestoreTerminal); }

// A terminal that is gone has nothing to switch any more.
void WriteBytes(int fd, std::string_view bytes) { (void)base::WriteAllOrErrno(fd, bytes); }

void OnFatalSignal(int signo) {
  RestoreIfActive();
  // Die of the signal as the process would have without us.
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == signo) sigaction(signo, &g_saved.previous[i], nullptr);
  }
  (void)raise(signo);  // if it fails the process goes on, the terminal already restored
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
  (void)base::RunOnAbruptEnd(&RestoreIfActive);  // the table has room for the few there are
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &g_saved.previous[i]);
  }
  g_restore.Arm();
  if (tcsetattr(input_fd, TCSAFLUSH, &raw) != 0) {
    int error_number = errno;
    g_restore.Disarm();
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &g_saved.previous[i], nullptr);
    }
    return base::Fail(
        fmt::format("setting the terminal to raw mode: {}", std::strerror(error_number)));
  }
  WriteBytes(output_fd, kHideCursor);
  WriteBytes(output_fd, enter);
  return std::unique_ptr<RawMode>(new RawMode());
}

RawMode::~RawMode() {
  RestoreIfActive();
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &g_saved.previous[i], nullptr);
  }
}

}  // namespace kiv::term
