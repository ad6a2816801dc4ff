#include "kiv/base/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kiv::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A slot goes free -> filling -> armed -> free as its owner registers and releases it; the
// ending takes armed slots (armed -> taken) so that no owner reuses one while it is removed.
enum SlotState : int { kFree = 0, kFilling, kArmed, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  bool tree = false;
  char name[NAME_MAX + 1] = {};
};

// Enough for every staged write of a worker running tools on many calls at once.
constexpr int kSlots = 128;
Slot g_slots[kSlots];

std::atomic<bool> g_ending{false};
std::atomic<uint64_t> g_installed{0};  // bit N: the clean-up handles signal N

uint64_t Bit(int signo) { return uint64_t{1} << signo; }

// A folder deeper than this is removed down to this depth only.
constexpr int kMaxDepth = 64;
// Folder reads while removing one tree: one that will not go (an entry without permission) is
// left rather than looked at forever.
constexpr int kMaxReads = 100000;
// Used by the one caller that gets past g_ending.
int g_open[kMaxDepth];
alignas(struct dirent64) char g_entries[16384];

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes `name` in `dir` and, when it is a folder, everything in it; only async-signal-safe
// calls. A folder emptied below is seen again from its parent, which is read from its start
// whenever a child is done, so that no name list has to be kept.
void RemoveTreeAt(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return;
  if (::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  int depth = 0;
  int top = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return;
  g_open[depth++] = top;
  for (int reads = 0; depth > 0 && reads < kMaxReads; ++reads) {
    const int current = g_open[depth - 1];
    ssize_t n = ::getdents64(current, g_entries, sizeof g_entries);
    if (n <= 0) {
      ::close(current);
      --depth;
      if (depth > 0) ::lseek(g_open[depth - 1], 0, SEEK_SET);
      continue;
    }
    bool descended = false;
    for (ssize_t at = 0; at < n && !descended;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(g_entries + at);
      at += entry->d_reclen;
      const char* child = entry->d_name;
      if (IsDotOrDotDot(child)) continue;
      if (::unlinkat(current, child, 0) == 0) continue;
      if (errno != EISDIR && errno != EPERM) continue;
      if (::unlinkat(current, child, AT_REMOVEDIR) == 0) continue;
      if ((errno != ENOTEMPTY && errno != EEXIST) || depth == kMaxDepth) continue;
      int sub = ::openat(current, child, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      g_open[depth++] = sub;
      descended = true;
    }
  }
  while (depth > 0) ::close(g_open[--depth]);
  (void)::unlinkat(dir, name, AT_REMOVEDIR);
}

void OnSignal(int signo) { EndBySignal(signo); }

struct sigaction CleanupAction() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // One clean-up at a time on a thread: the other two signals wait while it runs.
  for (int signo : kSignals) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  return action;
}

}  // namespace

void InstallSignalCleanup() {
  const struct sigaction action = CleanupAction();
  for (int signo : kSignals) {
    struct sigaction old {};
    if (::sigaction(signo, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    if (::sigaction(signo, &action, nullptr) == 0) g_installed.fetch_or(Bit(signo));
  }
}

void RemoveStagedNames() {
  for (Slot& slot : g_slots) {
    int armed = kArmed;
    if (!slot.state.compare_exchange_strong(armed, kTaken)) continue;
    if (slot.tree) {
      RemoveTreeAt(slot.dir, slot.name);
    } else {
      (void)::unlinkat(slot.dir, slot.name, 0);
    }
  }
}

void EndBySignal(int signo) {
  if (g_ending.exchange(true)) {
    for (;;) ::pause();
  }
  RemoveStagedNames();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  (void)::raise(signo);
  // In a handler the signal is blocked until it returns; let it through now.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signo);
}

void EndBySignalFromNowOn(int signo) {
  struct sigaction action {};
  if ((g_installed.load() & Bit(signo)) != 0) {
    action = CleanupAction();
  } else {
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
  }
  ::sigaction(signo, &action, nullptr);
}

RemoveOnSignal::RemoveOnSignal(int dir, std::string_view name, bool tree) {
  if (name.empty() || name.size() > NAME_MAX || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..") {
    return;
  }
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    slot.dir = dir;
    slot.tree = tree;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state.store(kArmed);
    slot_ = i;
    return;
  }
}

RemoveOnSignal::RemoveOnSignal(RemoveOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void RemoveOnSignal::Release() {
  if (slot_ < 0) return;
  int armed = kArmed;
  if (!g_slots[slot_].state.compare_exchange_strong(armed, kFree)) {
    // A signal is ending the process and its clean-up is removing this name: the folder must
    // stay open until the process ends, a moment from now.
    for (;;) ::pause();
  }
  slot_ = -1;
}

}  // namespace kiv::base
