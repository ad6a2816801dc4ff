#include "term/terminal_restore.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <kiv/base/abrupt_end.h>

namespace kiv::term {
namespace {

std::atomic<void (*)()> g_hook{nullptr};
std::atomic<void (*)()> g_wait_hook{nullptr};
std::atomic<void (*)()> g_arm_hook{nullptr};
constexpr timespec kPause = {0, 1000 * 1000};
constexpr timespec kLook = {0, 5 * 1000 * 1000};

// Appends the decimal digits of `n` at `out`; returns the end.
char* AppendNumber(char* out, long n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// Whether thread `tid` of this process is running or waiting only for a processor: a restore
// that is has work left on a busy machine, where one that sleeps waits for the terminal.
// Async-signal-safe (no formatting of the library's).
bool Runnable(pid_t tid) {
  constexpr char kPrefix[] = "/proc/self/task/";
  char path[64];
  char* at = path;
  for (const char* c = kPrefix; *c != '\0'; ++c) *at++ = *c;
  at = AppendNumber(at, tid);
  for (const char* c = "/stat"; *c != '\0'; ++c) *at++ = *c;
  *at = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // "tid (name) S ...": the state follows the name's last parenthesis, which a name of at most
  // 15 bytes puts in the first 64.
  char line[64];
  ssize_t n = read(fd, line, sizeof line);
  close(fd);
  for (ssize_t i = n - 1; i >= 0; --i) {
    if (line[i] == ')') return i + 2 < n && line[i + 2] == 'R';
  }
  return false;
}

}  // namespace

long TerminalRestore::MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void TerminalRestore::Arm() {
  waiting_since_.store(0);
  give_up_at_.store(0);
  state_.store(gettid());
  // Read after the state was stored, as the ending's hooks read the state after the ending was
  // marked: either they wait for this change and then undo it, or it is never made.
  if (base::AbruptEndBegun()) {
    state_.store(kIdle);
    for (;;) pause();  // the ending's thread ends the process
  }
  if (void (*on_arm)() = g_arm_hook.load()) on_arm();
}

void TerminalRestore::Changed() {
  pid_t self = gettid();
  // Not if a handler on this thread has restored it meanwhile.
  (void)state_.compare_exchange_strong(self, kArmed);
}

void TerminalRestore::Disarm() {
  pid_t armed = kArmed;
  if (state_.compare_exchange_strong(armed, kIdle)) return;
  pid_t self = gettid();
  (void)state_.compare_exchange_strong(self, kIdle);
}

void TerminalRestore::Restore(Function restore, bool bounded) {
  const pid_t self = gettid();
  bool first = false;  // this caller took the restore
  bool waiting = false;
  unsigned seen = 0;
  for (;;) {
    pid_t state = state_.load();
    if (state == kIdle) return;
    if (state == kArmed) {
      if (!state_.compare_exchange_strong(state, self)) continue;
      state = self;
      first = true;
    }
    if (state == self) {
      long limit = 0;
      if (bounded || !first) {
        long none = 0;
        (void)give_up_at_.compare_exchange_strong(none,
                                                  MonotonicMilliseconds() + kWaitMilliseconds);
        limit = give_up_at_.load();
      }
      if (void (*hook)() = g_hook.load()) hook();
      restore(limit);
      // Done, or given up: nothing is tried again. Only if still ours: a handler on this thread
      // may have finished it already.
      (void)state_.compare_exchange_strong(state, kIdle);
      return;
    }
    const long now = MonotonicMilliseconds();
    if (!waiting) {
      waiting = true;
      seen = steps_.load();
      long none = 0;
      (void)waiting_since_.compare_exchange_strong(none, now);
      if (void (*on_wait)() = g_wait_hook.load()) on_wait();
    }
    const unsigned steps = steps_.load();
    if (steps != seen || Runnable(state)) {
      seen = steps;
      waiting_since_.store(now);
    }
    if (now - waiting_since_.load() >= kWaitMilliseconds) return;
    (void)nanosleep(&kLook, nullptr);
  }
}

bool TerminalRestore::WriteBeforeDeadline(int fd, std::string_view bytes, long give_up_at) {
  bool room_promised = false;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      steps_.fetch_add(1);
      room_promised = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) return false;
    // A poll that promised room the write then did not find: wait a moment rather than spin.
    if (room_promised) (void)nanosleep(&kPause, nullptr);
    int timeout = -1;
    if (give_up_at != 0) {
      const long left = give_up_at - MonotonicMilliseconds();
      if (left <= 0) return false;
      timeout = static_cast<int>(left);
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    room_promised = ready > 0;
  }
  return true;
}

void SetRestoreHookForTesting(void (*hook)()) { g_hook.store(hook); }
void SetWaitHookForTesting(void (*on_wait)()) { g_wait_hook.store(on_wait); }
void SetArmHookForTesting(void (*on_arm)()) { g_arm_hook.store(on_arm); }

}  // namespace kiv::term
