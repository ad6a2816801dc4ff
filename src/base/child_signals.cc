/*
 * Resets signal state for spawned children and ignores one signal in this process.
 */
#include "kiv/base/child_signals.h"

#include <signal.h>

namespace kiv::base {

void DefaultSignalsInChild(posix_spawnattr_t* attr) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setsigdefault(attr, &all);
  short flags = 0;
  // Setting the flags replaces the whole set, and without these two bits the spawn ignores the
  // mask and defaults.
  posix_spawnattr_getflags(attr, &flags);
  posix_spawnattr_setflags(
      attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

void IgnoreFileSizeSignal() { (void)signal(SIGXFSZ, SIG_IGN); }

}  // namespace kiv::base
