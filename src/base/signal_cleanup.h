// Temporary files that a signal must not leave behind. A file written under a temporary name
// and renamed into place once whole (a download, a lockfile, credentials, a memory file), or a
// folder unpacked beside its final place, registers that name here for as long as it exists.
// When SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE ends the process, every registered name is
// removed first, and the process then ends by that same signal, as it would have without the
// clean-up (a shell sees 130, 143, 129, 131 or 141). Every ending runs the hooks of
// kiv/base/abrupt_end.h before anything else (the terminal is given back).
//
// A program started in a process group of its own, out of reach of a signal sent to this
// process's group, registers that group too, so that it does not outlive the process.
//
// Commands that take a signal over for a while (a signal watch, the pager) keep doing so; the
// clean-up runs when a signal finally ends the run, through EndBySignal or once their handler
// is gone. Everything on the signal's path is async-signal-safe: a fixed table of names, each
// relative to an open folder, removed with unlinkat.
#ifndef KIV_BASE_SIGNAL_CLEANUP_H_
#define KIV_BASE_SIGNAL_CLEANUP_H_

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string_view>

namespace kiv::base {

// Installs the clean-up as the handler of SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, except
// for a signal the process was started with ignored (the interrupt of a background job). Called
// once at start-up, before any thread starts.
void InstallSignalCleanup();

// Removes the registered names and ends the process by `signo` with its default action.
// Safe in a signal handler and on any thread. A caller that comes while another one removes
// the names waits for that one to end the process; once they are removed, it ends the process
// at once.
[[noreturn]] void EndBySignal(int signo);

// Removes the registered names now, and ends the registered groups as SIGTERM would (see
// EndGroupOnSignal), for a caller that ends the process itself on a signal (apply's prompt
// exits with status 130, the trace export ends it after its flush). Safe in a signal handler
// and on any thread. It begins the end: afterwards the caller must end the
// process. From then on the clean-up signals wait on the calling thread, and any thread that
// would stage, place or write over a file waits for the end, so nothing more is made or
// claimed; a placing or a WholeStep under way is waited for first.
void RemoveStagedNames();

// Ends the process by `signo` after `last`, for a run with one more thing to do before it
// ends (the trace export flushes its spans): the names are removed and the groups ended (by
// `signo`) as RemoveStagedNames does,
// `last` runs, and the process ends by `signo`. From the call on, a clean-up signal ends the
// process at once. Not for a signal handler: `last` may lock and allocate.
[[noreturn]] void EndBySignalAfter(int signo, const std::function<void()>& last);

// From now on `signo` ends the process through the clean-up (or with its default action where
// the clean-up is not installed; an ignored signal stays ignored): for a command that has
// taken the signal over and wants the next one to end the run at once.
void EndBySignalFromNowOn(int signo);

// While it lives, the clean-up signals wait on this thread (another thread may still take
// them): for a short step that such a signal must not cut in two.
class HoldCleanupSignals {
 public:
  HoldCleanupSignals();
  ~HoldCleanupSignals();
  HoldCleanupSignals(const HoldCleanupSignals&) = delete;
  HoldCleanupSignals& operator=(const HoldCleanupSignals&) = delete;

 private:
  sigset_t before_;
};

// A step that no ending may cut in two (a file written over in place): while it lives, the
// clean-up signals wait on this thread, and an ending begun on any thread waits for it before
// it ends the process, however long that takes. Once the ending has begun none starts: the
// constructor waits for the end. The step must take no lock meanwhile (it must not allocate),
// since the ending may have stopped a thread that holds one.
class WholeStep {
 public:
  WholeStep();
  ~WholeStep();
  WholeStep(const WholeStep&) = delete;
  WholeStep& operator=(const WholeStep&) = delete;

 private:
  HoldCleanupSignals held_;
};

// For tests: `hook` runs as the ending begins, before anything is removed (in a signal
// handler, so async-signal-safe calls only), to widen the moments another thread may race it.
void SetEndingHookForTesting(void (*hook)());

// While it lives, the entry `name` of the folder open as `dir` is removed if a signal ends the
// process: a file, or with `tree` a folder and everything in it (links are removed, never
// followed). `dir` must stay open while it lives. Only what this process made is ever
// removed: an entry is registered once it exists, or by Make while it is made. When more
// names are staged at once than the table holds, a name goes unregistered and its write goes
// on unprotected.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  // Registers an entry that exists already. It does not look at the ending: an entry
  // registered once the ending has begun may be left behind. Make an entry to be staged
  // through Make instead, which waits for the end.
  RemoveOnSignal(int dir, std::string_view name, bool tree = false);

  // Makes the entry `name` of `dir` with `make` (an openat or mkdirat that creates it
  // exclusively, returning -1 with errno set on failure) and registers it in the same step:
  // the name is in the table before the entry exists, and no signal ends the process between
  // the two. `*made` is what `make` returned (errno as it left it); when it failed nothing is
  // registered. Allocates nothing.
  static RemoveOnSignal Make(int dir, std::string_view name, bool tree,
                             const std::function<int()>& make, int* made);
  RemoveOnSignal(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  ~RemoveOnSignal() { Release(); }

  // Gives the entry its final name with `place` (a rename, returning 0, or -1 with errno set)
  // unless the ending has begun, in which case it waits for the end: a file is placed before
  // the clean-up or never. No signal ends the process while `place` runs, and a clean-up on
  // another thread waits for it. Once `place` succeeded the name is no longer removed. Returns
  // what `place` returned (errno as it left it). Allocates nothing.
  int Place(const std::function<int()>& place);

  // The name is no longer removed: it was renamed into place, or removed by its owner.
  void Release();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// While it lives, the process group `group`, which this process started (its leader is a child
// of this process), is not left behind when the clean-up ends the process: the group is given
// the ending's signal (SIGPIPE, which concerns this process's own output, and SIGQUIT, which
// asks this process alone for its core, as SIGTERM) and continued, so that it may end as it
// would in this process's group; whatever is left of it a second later is killed. Release it
// before the leader is reaped, so that no group of a reused number is signalled. When more groups
// are registered at once than the table holds, a group goes unregistered.
class EndGroupOnSignal {
 public:
  EndGroupOnSignal() = default;
  explicit EndGroupOnSignal(pid_t group);
  EndGroupOnSignal(EndGroupOnSignal&& other) noexcept;
  EndGroupOnSignal& operator=(EndGroupOnSignal&& other) noexcept;
  EndGroupOnSignal(const EndGroupOnSignal&) = delete;
  EndGroupOnSignal& operator=(const EndGroupOnSignal&) = delete;
  ~EndGroupOnSignal() { Release(); }

  void Release();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace kiv::base

#endif  // KIV_BASE_SIGNAL_CLEANUP_H_
