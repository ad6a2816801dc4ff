#include "kiv/base/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "kiv/base/abrupt_end.h"

namespace kiv::base {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// A slot goes free -> filling -> armed -> free as its owner registers and releases it, or
// free -> filling -> making -> armed or free when the owner makes the entry under the name,
// and armed -> placing -> free or armed while the owner renames the entry into place; the
// ending takes armed slots (armed -> taken) so that no owner reuses one while it is removed.
enum SlotState : int { kFree = 0, kFilling, kMaking, kArmed, kPlacing, kTaken };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  bool tree = false;
  char name[NAME_MAX + 1] = {};
};

// Enough for every staged write of a worker running tools on many calls at once.
constexpr int kSlots = 128;
Slot g_slots[kSlots];

// The ending: none yet, the names being removed (by the one caller that got here first), or
// removed, after which nothing is staged any more and the process ends.
enum Ending : int { kRunning = 0, kRemoving, kRemoved };
std::atomic<int> g_ending{kRunning};
std::atomic<uint64_t> g_installed{0};  // bit N: the clean-up handles signal N
std::atomic<int> g_whole_steps{0};     // WholeSteps under way, which the ending waits for
std::atomic<void (*)()> g_ending_hook{nullptr};

// The process groups of programs this process started that the ending ends; 0 is a free slot.
constexpr int kGroupSlots = 64;
std::atomic<pid_t> g_groups[kGroupSlots];

// The handler touches nothing else shared: were these atomics locks, a signal that came while
// its own thread held one would wait for ever.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// How long the clean-up waits for an entry being made or placed under a registered name (a
// slow file system) before it goes on without it.
constexpr int kSlotWaits = 2000;
constexpr timespec kPause = {0, 1000 * 1000};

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

sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kSignals) sigaddset(&set, signo);
  return set;
}

void BlockCleanupSignals() {
  const sigset_t set = CleanupSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Another thread is ending the process.
[[noreturn]] void WaitForTheEnd() {
  for (;;) ::pause();
}

bool Settling(int state) { return state == kMaking || state == kPlacing; }

// Only by the caller that moved g_ending to kRemoving. An entry being made or placed is waited
// for: its owner holds the clean-up signals back meanwhile, so it is another thread and will
// finish.
void RemoveArmedNames() {
  for (Slot& slot : g_slots) {
    for (int waits = 0; Settling(slot.state.load()) && waits < kSlotWaits; ++waits) {
      (void)::nanosleep(&kPause, nullptr);
    }
    int armed = kArmed;
    if (!slot.state.compare_exchange_strong(armed, kTaken)) continue;
    if (slot.tree) {
      RemoveTreeAt(slot.dir, slot.name);
    } else {
      (void)::unlinkat(slot.dir, slot.name, 0);
    }
  }
}

// How long the registered groups have to end once given the ending's signal, in kPause steps.
constexpr int kGroupWaits = 1000;

// Only by the caller that moved g_ending to kRemoving. The groups are signalled all at once and
// waited for together, so that the ending takes a second at most however many there are.
void EndRegisteredGroups(int signo) {
  const int pass = signo == SIGPIPE || signo == SIGQUIT ? SIGTERM : signo;
  // The slots are only read here: their owners may still release them on other threads.
  pid_t groups[kGroupSlots];
  int left = 0;
  for (int i = 0; i < kGroupSlots; ++i) {
    groups[i] = g_groups[i].load();
    if (groups[i] <= 0) continue;
    ++left;
    (void)::kill(-groups[i], pass);
    (void)::kill(-groups[i], SIGCONT);  // a stopped program acts on the signal only once continued
  }
  for (int waits = 0; left > 0; ++waits) {
    for (pid_t& g : groups) {
      if (g <= 0) continue;
      // The leader is reaped once it has ended (unless its owner's thread did it meanwhile);
      // the group is gone once nothing of it is left. Out of time, what is left goes.
      int status = 0;
      (void)::waitpid(g, &status, WNOHANG);
      const bool gone = ::kill(-g, 0) != 0 && errno == ESRCH;
      if (gone || waits == kGroupWaits) {
        if (!gone) (void)::kill(-g, SIGKILL);
        g = 0;
        --left;
      }
    }
    if (left > 0) (void)::nanosleep(&kPause, nullptr);
  }
}

// Removes the names and ends the groups, once, by whichever caller comes first; a caller that
// comes while that one is under way waits for the end. Every caller gives the terminal back
// first, or waits for the thread that does (kiv/base/abrupt_end.h): whatever it writes next
// lands on the user's screen, and the process may end right after.
void BeginEnding(int signo) {
  BlockCleanupSignals();
  RunAbruptEndHooks();
  int state = kRunning;
  if (g_ending.compare_exchange_strong(state, kRemoving)) {
    if (void (*hook)() = g_ending_hook.load()) hook();
    RemoveArmedNames();
    EndRegisteredGroups(signo);
    // A step under way is let finish, however long it takes: a cut one would leave its file
    // neither old nor new. None begins from now on.
    while (g_whole_steps.load() > 0) (void)::nanosleep(&kPause, nullptr);
    g_ending.store(kRemoved);
  } else if (state == kRemoving) {
    WaitForTheEnd();
  }
}

bool Registrable(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && name != "." && name != "..";
}

// A free slot, now filling and holding the name, or -1 when the table is full.
int TakeSlot(int dir, std::string_view name, bool tree) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    slot.dir = dir;
    slot.tree = tree;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    return i;
  }
  return -1;
}

void OnSignal(int signo) { EndBySignal(signo); }

struct sigaction CleanupAction() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // One clean-up at a time on a thread: the other signals wait while it runs.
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

void RemoveStagedNames() { BeginEnding(SIGTERM); }

void EndBySignal(int signo) {
  // A clean-up signal that comes on this thread from now on waits: were it let through, its
  // handler would wait for this very clean-up and the process would never end.
  BeginEnding(signo);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signo, &fallback, nullptr);
  (void)::raise(signo);
  // Blocked above (and in a handler until it returns); let it through now.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signo);
}

void EndBySignalAfter(int signo, const std::function<void()>& last) {
  // Before the removal, so that no further signal goes to a handler that no longer ends the
  // run.
  for (int each : kSignals) EndBySignalFromNowOn(each);
  BeginEnding(signo);
  last();
  EndBySignal(signo);
}

void EndBySignalFromNowOn(int signo) {
  struct sigaction action {};
  if ((g_installed.load() & Bit(signo)) != 0) {
    action = CleanupAction();
  } else {
    // A signal that is ignored (a hang-up under nohup) stays ignored.
    struct sigaction now {};
    if (::sigaction(signo, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == SIG_IGN) {
      return;
    }
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
  }
  ::sigaction(signo, &action, nullptr);
}

HoldCleanupSignals::HoldCleanupSignals() {
  const sigset_t set = CleanupSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

HoldCleanupSignals::~HoldCleanupSignals() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

WholeStep::WholeStep() {
  g_whole_steps.fetch_add(1);
  // Read after the count went up, so that an ending that began meanwhile waits for this step;
  // one that began before lets none begin.
  if (g_ending.load() != kRunning) {
    g_whole_steps.fetch_sub(1);
    WaitForTheEnd();
  }
}

WholeStep::~WholeStep() { g_whole_steps.fetch_sub(1); }

void SetEndingHookForTesting(void (*hook)()) { g_ending_hook.store(hook); }

RemoveOnSignal::RemoveOnSignal(int dir, std::string_view name, bool tree) {
  if (!Registrable(name)) return;
  slot_ = TakeSlot(dir, name, tree);
  if (slot_ >= 0) g_slots[slot_].state.store(kArmed);
}

RemoveOnSignal RemoveOnSignal::Make(int dir, std::string_view name, bool tree,
                                    const std::function<int()>& make, int* made) {
  RemoveOnSignal registered;
  if (!Registrable(name)) {
    *made = make();
    return registered;
  }
  // On this thread the clean-up signals wait until the entry is made and armed, or has
  // failed; a clean-up on another thread waits for that (see RemoveArmedNames).
  HoldCleanupSignals held;
  const int slot = TakeSlot(dir, name, tree);
  if (slot >= 0) g_slots[slot].state.store(kMaking);
  // Read after the slot was marked, so that a clean-up that began meanwhile waits for this
  // entry; one that began before makes nothing more.
  if (g_ending.load() != kRunning) {
    if (slot >= 0) g_slots[slot].state.store(kFree);
    WaitForTheEnd();
  }
  *made = make();
  const int code = errno;
  if (slot >= 0) {
    g_slots[slot].state.store(*made >= 0 ? kArmed : kFree);
    if (*made >= 0) registered.slot_ = slot;
  }
  errno = code;  // the signals are let through after this, which leaves errno alone
  return registered;
}

int RemoveOnSignal::Place(const std::function<int()>& place) {
  // As in Make: the signals wait on this thread, and a clean-up on another thread waits for
  // the placing.
  HoldCleanupSignals held;
  if (slot_ >= 0) {
    int armed = kArmed;
    // Taken: the ending is removing the name.
    if (!g_slots[slot_].state.compare_exchange_strong(armed, kPlacing)) WaitForTheEnd();
  }
  // Read after the slot was marked, so that an ending that began meanwhile waits for this
  // placing; one that began before places nothing more and removes the name.
  if (g_ending.load() != kRunning) {
    if (slot_ >= 0) g_slots[slot_].state.store(kArmed);
    WaitForTheEnd();
  }
  const int placed = place();
  const int code = errno;
  if (slot_ >= 0) {
    g_slots[slot_].state.store(placed == 0 ? kFree : kArmed);
    if (placed == 0) slot_ = -1;
  }
  errno = code;
  return placed;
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
    WaitForTheEnd();
  }
  slot_ = -1;
}

EndGroupOnSignal::EndGroupOnSignal(pid_t group) {
  if (group <= 0) return;
  for (int i = 0; i < kGroupSlots; ++i) {
    pid_t free = 0;
    if (g_groups[i].compare_exchange_strong(free, group)) {
      slot_ = i;
      return;
    }
  }
}

EndGroupOnSignal::EndGroupOnSignal(EndGroupOnSignal&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

EndGroupOnSignal& EndGroupOnSignal::operator=(EndGroupOnSignal&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

void EndGroupOnSignal::Release() {
  if (slot_ < 0) return;
  g_groups[slot_].store(0);
  slot_ = -1;
}

}  // namespace kiv::base
