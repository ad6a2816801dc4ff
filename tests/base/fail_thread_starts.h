// While a FailThreadStarts lives, every new thread of the test program is refused as the system
// refuses one when address space runs out, so that the failure paths of code that starts threads
// can be tested without starving the whole test program.
#ifndef KIV_TESTS_BASE_FAIL_THREAD_STARTS_H_
#define KIV_TESTS_BASE_FAIL_THREAD_STARTS_H_

namespace kiv::testing {

class FailThreadStarts {
 public:
  // The first `let_through` starts while it lives go ahead; of those after, the last of every
  // `one_in` is refused (1: every one), as when threads end and start again near a limit.
  explicit FailThreadStarts(int let_through = 0, int one_in = 1);
  ~FailThreadStarts();
  FailThreadStarts(const FailThreadStarts&) = delete;
  FailThreadStarts& operator=(const FailThreadStarts&) = delete;
  // How many starts were refused while it lived.
  int refused() const;
};

}  // namespace kiv::testing

#endif  // KIV_TESTS_BASE_FAIL_THREAD_STARTS_H_
