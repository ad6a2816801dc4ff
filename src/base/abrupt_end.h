// State that outlives the process unless it is put back: a terminal left in raw mode on the
// alternate screen stays that way for the shell that comes after. Destructors put such state back
// on every way out that unwinds the stack; an ending that does not unwind (the refusal that the
// terminate handler gives when memory or threads ran out on a thread no caller watches, which
// ends the process with _exit, and the signal clean-up of kiv/base/signal_cleanup.h) runs the
// hooks registered here first.
#ifndef KIV_BASE_ABRUPT_END_H_
#define KIV_BASE_ABRUPT_END_H_

namespace kiv::base {

inline constexpr int kMaxAbruptEndHooks = 8;

// Registers `hook` for the rest of the process; registering it again changes nothing. A hook runs
// on whatever thread the ending comes on, maybe while other threads still work, so it makes only
// async-signal-safe calls, does nothing when there is nothing to put back, and may run more than
// once, on several threads at once: it returns only once what it puts back is back (or after a
// moment at most, where that cannot finish). Returns false, registering nothing, once
// kMaxAbruptEndHooks hooks are registered.
bool RunOnAbruptEnd(void (*hook)());

// Runs the registered hooks in the order they were registered. Async-signal-safe. The process
// ends after it, so from then on AbruptEndBegun holds, for state that is about to be changed:
// a change made once the hooks have looked would be left behind (see term/terminal_restore.h).
void RunAbruptEndHooks();
bool AbruptEndBegun();

}  // namespace kiv::base

#endif  // KIV_BASE_ABRUPT_END_H_
