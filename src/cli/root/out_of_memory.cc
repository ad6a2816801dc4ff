#include "cli/root/out_of_memory.h"

#include <unistd.h>

#include <exception>
#include <new>

#include <kiv/base/pipe_signal.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::cli::root {
namespace {

constexpr char kOutOfMemory[] = "out of memory: kiv stopped before it finished";

std::terminate_handler g_previous = nullptr;

bool IsOutOfMemory(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void OnTerminate() {
  if (IsOutOfMemory(std::current_exception())) {
    base::RemoveStagedNames();
    base::WriteToStderr(kOutOfMemory);
    base::WriteToStderr("\n");
    _exit(1);
  }
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

base::Status RunWithinMemory(const std::function<base::Status()>& command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
  }
  return base::Fail(kOutOfMemory);
}

void EndOutOfMemoryAsRefusal() { g_previous = std::set_terminate(OnTerminate); }

}  // namespace kiv::cli::root
