// The signal state of the programs this process starts.
#ifndef KIV_BASE_CHILD_SIGNALS_H_
#define KIV_BASE_CHILD_SIGNALS_H_

#include <spawn.h>

namespace kiv::base {

// Makes a child started with `attr` begin with no blocked signals and every signal at its
// default: what this process ignores for its own writes (a closed pipe, the file-size limit) is
// not passed on, so the child's own limits behave as usual. Keeps the flags already set.
void DefaultSignalsInChild(posix_spawnattr_t* attr);

// Makes a write past the file-size limit fail with EFBIG, so its error path runs, rather than
// ending the process.
void IgnoreFileSizeSignal();

}  // namespace kiv::base

#endif  // KIV_BASE_CHILD_SIGNALS_H_
