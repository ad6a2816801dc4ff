// How a run ends when memory runs out, or a thread cannot start, where no reader turned it into a
// refusal of its own: with status 1 and a message that says which, never with an abort. The
// temporary files of unfinished writes go with it, and nothing more is sent.
#ifndef KIV_CLI_ROOT_OUT_OF_MEMORY_H_
#define KIV_CLI_ROOT_OUT_OF_MEMORY_H_

#include <functional>

#include <kiv/base/error.h>

namespace kiv::cli::root {

// Runs `command` and turns an allocation failure or a refused thread start that reaches this far
// into the refusal, once the stack it crossed has let go of its memory and its staged files.
base::Status RunWithinMemory(const std::function<base::Status()>& command);

// For an allocation failure or a refused thread start on another thread, or where nothing catches
// it, which no caller can: the process ends at once with the same message and status, its staged
// names removed. Any other uncaught exception still aborts as before. Either way the hooks of
// kiv/base/abrupt_end.h run first (the terminal is given back). However many threads run out at
// once, here and in RunWithinMemory, the message is given once: the others wait for the end.
// Called once at start-up.
void EndOutOfMemoryAsRefusal();

}  // namespace kiv::cli::root

#endif  // KIV_CLI_ROOT_OUT_OF_MEMORY_H_
