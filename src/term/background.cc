#include "term/background.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>

#include <kiv/base/abrupt_end.h>

#include "term/color.h"
#include "term/terminal.h"
#include "term/terminal_restore.h"

namespace kiv::term {
namespace {

// A terminal that ignores the colour query still answers the cursor-position query sent behind
// it, so the wait ends early either way; this bounds it for terminals that answer neither.
constexpr long kReplyTimeoutMilliseconds = 2000;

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

// How long after the query was written an ending waits for the terminal's answer, which would
// otherwise arrive once echo is back and be echoed onto the user's line.
constexpr long kLateAnswerMilliseconds = 500;

// How far the answer's last part, the cursor report ("ESC [ row ; column R"), has been read:
// not awaited (not asked, read whole, or given up), awaited, or part of the way through it.
enum Report : int { kNotAwaited, kAwaited, kEscape, kBracket, kRow, kSemicolon, kColumn };

int NextReport(int report, char byte) {
  const bool digit = byte >= '0' && byte <= '9';
  if (report == kEscape && byte == '[') return kBracket;
  if ((report == kBracket || report == kRow) && digit) return kRow;
  if (report == kRow && byte == ';') return kSemicolon;
  if ((report == kSemicolon || report == kColumn) && digit) return kColumn;
  if (report == kColumn && byte == 'R') return kNotAwaited;
  return byte == '\x1b' ? kEscape : kAwaited;
}

// The terminal's settings while the query waits for its answer, for every ending, an ending
// that unwinds nothing included (kiv/base/abrupt_end.h). Written only while no query waits.
struct Query {
  int fd = -1;
  termios saved{};
  // When an ending stops waiting for the answer, on the monotonic clock in milliseconds.
  std::atomic<long> give_up_at{0};
  std::atomic<int> report{kNotAwaited};
  // The thread reading a byte of the answer, or 0: the query and an ending on another thread
  // read in turn, so that the report is followed in the order its bytes came.
  std::atomic<pid_t> reader{0};
};
Query g_query;
TerminalRestore g_restore;
static_assert(std::atomic<long>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Reads one byte of the answer while it is awaited, if one has come, and follows the report
// with it: nothing past the report's R is read, so that keys typed after it stay for whoever
// reads the terminal next. Returns the byte, or -1 when none was read. An ending on the reading
// thread itself (a signal handler) reads on from where that read was cut. Async-signal-safe.
int ReadAnswerByte(long give_up_at) {
  constexpr timespec kPause = {0, 1000 * 1000};
  const pid_t self = gettid();
  for (pid_t other = 0; !g_query.reader.compare_exchange_strong(other, self) && other != self;
       other = 0) {
    if (TerminalRestore::MonotonicMilliseconds() >= give_up_at) return -1;
    (void)nanosleep(&kPause, nullptr);
  }
  int got = -1;
  const int report = g_query.report.load();
  char byte;
  // Returns at once: VMIN and VTIME are 0.
  if (report != kNotAwaited && read(g_query.fd, &byte, 1) == 1) {
    g_query.report.store(NextReport(report, byte));
    got = static_cast<unsigned char>(byte);
  }
  g_query.reader.store(0);
  return got;
}

// Reads the rest of the answer, in turn with the query where that still reads on another
// thread, until half a second after the query was written. Async-signal-safe.
void ReadOutTheAnswer() {
  constexpr long kStepMilliseconds = 10;  // how soon it sees that the query read the last byte
  while (g_query.report.load() != kNotAwaited) {
    const long give_up_at = g_query.give_up_at.load();
    const long left = give_up_at - TerminalRestore::MonotonicMilliseconds();
    if (left <= 0) return;
    pollfd p{g_query.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min(left, kStepMilliseconds)));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    (void)ReadAnswerByte(give_up_at);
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
    g_query.report.store(kNotAwaited);
    g_query.reader.store(0);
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
  // An ending's half second counts from the write, however long the query has waited by then.
  g_query.give_up_at.store(TerminalRestore::MonotonicMilliseconds() + kLateAnswerMilliseconds);
  g_query.report.store(kAwaited);
  const bool asked = write(fd, kQuery.data(), kQuery.size()) == static_cast<ssize_t>(kQuery.size());
  // Only now may another thread's ending restore the settings: before, the query could still
  // go out behind its restore, and the answer be echoed onto the user's line.
  g_restore.Changed();
  if (asked) {
    const long stop_at = TerminalRestore::MonotonicMilliseconds() + kReplyTimeoutMilliseconds;
    while (g_query.report.load() != kNotAwaited) {
      const long left = stop_at - TerminalRestore::MonotonicMilliseconds();
      if (left <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
      // None when an ending on another thread read it first.
      if (int byte = ReadAnswerByte(stop_at); byte >= 0) {
        reply.push_back(static_cast<char>(byte));
      }
    }
  }
  // Answered, or not in time: a normal end waits no longer for it.
  g_query.report.store(kNotAwaited);
  if (auto dark = ParseBackgroundReply(reply)) SetHasDarkBackground(*dark);
}

}  // namespace kiv::term
