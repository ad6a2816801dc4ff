#include "term/background.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include <kiv/base/abrupt_end.h>

#include "term/color.h"
#include "term/terminal.h"
#include "term/terminal_restore.h"

namespace kiv::term {
namespace {

// A terminal that ignores the colour query still answers the cursor-position query sent behind
// it, so the wait ends early either way; this bounds it for terminals that answer neither.
constexpr auto kReplyTimeout = std::chrono::seconds(2);

std::optional<double> HexChannel(std::string_view digits) {
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    int h = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (h < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(h);
  }
  double max = static_cast<double>((1u << (4 * digits.size())) - 1);
  return value / max;
}

// Whether `reply` holds a cursor-position report: ESC [ digits ; digits R.
bool HasCursorReport(std::string_view reply) {
  for (size_t at = reply.find("\x1b["); at != std::string_view::npos;
       at = reply.find("\x1b[", at + 1)) {
    size_t i = at + 2;
    while (i < reply.size() && ((reply[i] >= '0' && reply[i] <= '9') || reply[i] == ';')) ++i;
    if (i < reply.size() && i > at + 2 && reply[i] == 'R') return true;
  }
  return false;
}

// How long an ending during the query waits for the terminal's answer, which would otherwise
// arrive once echo is back and be echoed onto the user's line.
constexpr int kLateAnswerMilliseconds = 500;

// The terminal's settings while the query waits for its answer, for every ending, an ending
// that unwinds nothing included (kiv/base/abrupt_end.h). Written only while no query waits.
struct Query {
  int fd = -1;
  termios saved{};
  std::atomic<bool> awaiting{false};  // asked, and the answer not read yet
};
Query g_query;
TerminalRestore g_restore;

// Reads the rest of the answer, up to its last byte (the cursor report's "R"), while the query
// itself is not reading it on. Async-signal-safe.
void ReadOutTheAnswer() {
  constexpr int kStepMilliseconds = 10;
  for (int step = 0; step < kLateAnswerMilliseconds / kStepMilliseconds; ++step) {
    if (!g_query.awaiting.load()) return;
    pollfd p{g_query.fd, POLLIN, 0};
    int ready = poll(&p, 1, kStepMilliseconds);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    char buf[64];
    ssize_t n = read(g_query.fd, buf, sizeof buf);  // returns at once: VMIN and VTIME are 0
    if (n < 0 && errno != EINTR && errno != EAGAIN) return;
    if (n > 0 && std::find(buf, buf + n, 'R') != buf + n) g_query.awaiting.store(false);
  }
}

// Waits for the terminal's answer a moment at most of its own accord, so it has no use for a
// limit.
void RestoreQueryTerminal(long /*give_up_at*/) {
  ReadOutTheAnswer();
  tcsetattr(g_query.fd, TCSANOW, &g_query.saved);
}

void RestoreIfQuerying() { g_restore.Restore(&RestoreQueryTerminal); }

// Puts the terminal's settings back and closes it however the query ends, memory running out
// while the reply is read among them.
class RestoreOnExit {
 public:
  RestoreOnExit(int fd, const termios& saved) {
    g_query.fd = fd;
    g_query.saved = saved;
    g_query.awaiting.store(false);
    (void)base::RunOnAbruptEnd(&RestoreIfQuerying);
    g_restore.Arm();
  }
  ~RestoreOnExit() {
    RestoreIfQuerying();
    close(g_query.fd);
  }
  RestoreOnExit(const RestoreOnExit&) = delete;
  RestoreOnExit& operator=(const RestoreOnExit&) = delete;
};

}  // namespace

std::optional<bool> ParseBackgroundReply(std::string_view reply) {
  size_t start = reply.find("]11;rgb:");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(start + 8);
  size_t end = rest.find_first_of("\x07\x1b");
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  double channels[3];
  for (int i = 0; i < 3; ++i) {
    size_t slash = rest.find('/');
    std::string_view part = i < 2 ? rest.substr(0, slash) : rest;
    if (i < 2 && slash == std::string_view::npos) return std::nullopt;
    auto value = HexChannel(part);
    if (!value) return std::nullopt;
    channels[i] = *value;
    if (i < 2) rest = rest.substr(slash + 1);
  }
  double lightness = (std::max({channels[0], channels[1], channels[2]}) +
                      std::min({channels[0], channels[1], channels[2]})) /
                     2;
  return lightness < 0.5;
}

void DetectBackground() {
  if (!IsTerminal(STDOUT_FILENO)) return;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    close(fd);
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  RestoreOnExit restore(fd, saved);
  tcsetattr(fd, TCSANOW, &raw);

  constexpr std::string_view kQuery = "\x1b]11;?\x07\x1b[6n";
  std::string reply;
  g_query.awaiting.store(true);
  const bool asked = write(fd, kQuery.data(), kQuery.size()) == static_cast<ssize_t>(kQuery.size());
  // Only now may another thread's ending restore the settings: before, the query could still
  // go out behind its restore, and the answer be echoed onto the user's line.
  g_restore.Changed();
  if (asked) {
    auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
    // Read until the cursor-position answer ("ESC [ row ; col R") has arrived.
    while (!HasCursorReport(reply)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  // Answered, or not in time: a normal end waits no longer for it.
  g_query.awaiting.store(false);
  if (auto dark = ParseBackgroundReply(reply)) SetHasDarkBackground(*dark);
}

}  // namespace kiv::term
