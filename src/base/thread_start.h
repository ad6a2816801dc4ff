// Starting a thread fails when the process is short of address space (each thread takes a stack
// and, in glibc, an arena of its own) or has reached a limit on threads or processes. std::thread
// then throws std::system_error, which these tell apart from other system errors, so that a run
// can end in a refusal that says what ran out, and a library call can give it back as an error,
// rather than the failure reaching std::terminate.
#ifndef KIV_BASE_THREAD_START_H_
#define KIV_BASE_THREAD_START_H_

#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <kiv/base/error.h>

namespace kiv::base {

// The words that end every message about it.
inline constexpr char kThreadStartFailed[] = "could not start a thread";

// Whether `e` is what std::thread's constructor throws when the system refuses a new thread.
bool IsThreadStartFailure(const std::system_error& e);
// The same for an exception in flight or caught (false for none, and for any other kind).
bool IsThreadStartFailure(const std::exception_ptr& e);

// Runs `f` on a new thread. When the system refuses the thread, or memory for the thread's own
// state runs out, gives the error kThreadStartFailed and `f` never runs. Any other exception
// passes through.
template <class F>
Result<std::thread> StartThread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error& e) {
    if (!IsThreadStartFailure(e)) throw;
  } catch (const std::bad_alloc&) {
  }
  return Fail(kThreadStartFailed);
}

// The same for a caller that can only throw (a constructor): the refusal, or memory for the
// thread's own state running out, throws std::system_error, for which IsThreadStartFailure holds.
template <class F>
std::thread StartThreadOrThrow(F&& f) {
  Result<std::thread> thread = StartThread(std::forward<F>(f));
  if (!thread) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            kThreadStartFailed);
  }
  return std::move(*thread);
}

// Calls `f`, which starts a thread the way a constructor must, by throwing std::system_error when
// the system refuses it, and gives what it returns; the refusal comes back as the error
// kThreadStartFailed instead. Any other exception passes through.
template <class F>
auto ThreadStartAsError(F&& f) -> Result<std::invoke_result_t<F>> {
  try {
    return std::forward<F>(f)();
  } catch (const std::system_error& e) {
    if (!IsThreadStartFailure(e)) throw;
  }
  return Fail(kThreadStartFailed);
}

}  // namespace kiv::base

#endif  // KIV_BASE_THREAD_START_H_
