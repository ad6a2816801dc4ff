// Temporary files that a signal must not leave behind. A file written under a temporary name
// and renamed into place once whole (a download, a lockfile, credentials, a memory file), or a
// folder unpacked beside its final place, registers that name here for as long as it exists.
// When SIGINT, SIGTERM or SIGHUP ends the process, every registered name is removed first, and
// the process then ends by that same signal, as it would have without the clean-up (a shell
// sees 130, 143 or 129).
//
// Commands that take a signal over for a while (a signal watch, the pager) keep doing so; the
// clean-up runs when a signal finally ends the run, through EndBySignal or once their handler
// is gone. Everything on the signal's path is async-signal-safe: a fixed table of names, each
// relative to an open folder, removed with unlinkat.
#ifndef KIV_BASE_SIGNAL_CLEANUP_H_
#define KIV_BASE_SIGNAL_CLEANUP_H_

#include <string_view>

namespace kiv::base {

// Installs the clean-up as the handler of SIGINT, SIGTERM and SIGHUP, except for a signal the
// process was started with ignored (the interrupt of a background job). Called once at
// start-up, before any thread starts.
void InstallSignalCleanup();

// Removes the registered names and ends the process by `signo` with its default action.
// Safe in a signal handler and on any thread; a second caller waits for the first to end the
// process.
[[noreturn]] void EndBySignal(int signo);

// Removes the registered names now, for a command that ends the process itself on a signal
// (apply's prompt exits with status 130). Safe in a signal handler and on any thread.
void RemoveStagedNames();

// From now on `signo` ends the process through the clean-up (or with its default action where
// the clean-up is not installed): for a command that has taken the signal over and wants the
// next one to end the run at once.
void EndBySignalFromNowOn(int signo);

// While it lives, the entry `name` of the folder open as `dir` is removed if a signal ends the
// process: a file, or with `tree` a folder and everything in it (links are removed, never
// followed). `dir` must stay open while it lives, and the entry is registered only once it
// exists, so that only what this process made is ever removed. When more names are staged at
// once than the table holds, a name goes unregistered and its write goes on unprotected.
class RemoveOnSignal {
 public:
  RemoveOnSignal() = default;
  RemoveOnSignal(int dir, std::string_view name, bool tree = false);
  RemoveOnSignal(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
  RemoveOnSignal(const RemoveOnSignal&) = delete;
  RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
  ~RemoveOnSignal() { Release(); }

  // The name is no longer removed: it was renamed into place, or removed by its owner.
  void Release();
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace kiv::base

#endif  // KIV_BASE_SIGNAL_CLEANUP_H_
