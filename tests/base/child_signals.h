// For a child process that a test signals: the signals' default actions and nothing blocked, as
// a shell starts a job in the foreground, whatever the test program was started with. A child
// keeps its parent's dispositions, and a test run as a background job ignores interrupts.
#ifndef KIV_TESTS_BASE_CHILD_SIGNALS_H_
#define KIV_TESTS_BASE_CHILD_SIGNALS_H_

#include <signal.h>

#include <initializer_list>

namespace kiv::testing {

inline void DefaultSignals(std::initializer_list<int> signals) {
  for (int signo : signals) (void)signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kiv::testing

#endif  // KIV_TESTS_BASE_CHILD_SIGNALS_H_
