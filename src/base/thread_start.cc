#include "kiv/base/thread_start.h"

namespace kiv::base {

bool IsThreadStartFailure(const std::system_error& e) {
  // pthread_create's own answers when resources run short; std::thread passes them on as they are.
  return e.code() == std::errc::resource_unavailable_try_again ||
         e.code() == std::errc::not_enough_memory;
}

bool IsThreadStartFailure(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& caught) {
    return IsThreadStartFailure(caught);
  } catch (...) {
    return false;
  }
}

}  // namespace kiv::base
