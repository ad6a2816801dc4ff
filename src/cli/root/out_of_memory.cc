#include "cli/root/out_of_memory.h"

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include <kiv/base/abrupt_end.h>
#include <kiv/base/pipe_signal.h>
#include <kiv/base/signal_cleanup.h>
#include <kiv/base/thread_start.h>

#include "cli/exit_status.h"

namespace kiv::cli::root {
namespace {

constexpr char kOutOfMemory[] = "out of memory: kiv stopped before it finished";
constexpr char kNoThread[] = "kiv stopped before it finished: could not start a thread";

std::terminate_handler g_previous = nullptr;

// One ending says why the run stopped: a thread that runs out while another ends the process
// that way, or while main reports the refusal, waits for that end rather than say it again.
std::atomic<bool> g_said{false};

void SayItOnce() {
  if (!g_said.exchange(true)) return;
  for (;;) pause();
}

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

// The end of a message's line: a terminal left without its output processing (a view whose
// restore was given up on a terminal that took nothing more) needs the carriage return too, so
// that the message reads whole and the shell's prompt starts at the left. Async-signal-safe.
const char* LineEnd() {
  termios settings{};
  if (tcgetattr(STDERR_FILENO, &settings) != 0) return "\n";
  const bool returns = (settings.c_oflag & OPOST) != 0 && (settings.c_oflag & ONLCR) != 0;
  return returns ? "\n" : "\r\n";
}

[[noreturn]] void EndWith(const char* message) {
  SayItOnce();
  base::RemoveStagedNames();
  base::WriteToStderr(message);
  base::WriteToStderr(LineEnd());
  _exit(1);
}

// Main's own refusal, which the command line reports as it reports any error, unless the
// terminal is still raw: then said here, its line ended for that terminal.
base::Status Refuse(const char* message) {
  SayItOnce();
  if (std::string_view(LineEnd()) == "\n") return base::Fail(message);
  base::WriteToStderr(message);
  base::WriteToStderr(LineEnd());
  return base::Fail(ExitError("", 1));
}

[[noreturn]] void OnTerminate() {
  // Nothing unwinds from here on: a full-screen view gives the terminal back now, so that what
  // follows is printed on the user's screen rather than over the view.
  base::RunAbruptEndHooks();
  std::exception_ptr e = std::current_exception();
  if (IsOutOfMemory(e)) EndWith(kOutOfMemory);
  if (base::IsThreadStartFailure(e)) EndWith(kNoThread);
  if (g_previous != nullptr) g_previous();
  std::abort();
}

}  // namespace

base::Status RunWithinMemory(const std::function<base::Status()>& command) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error& e) {
    if (!base::IsThreadStartFailure(e)) throw;
    return Refuse(kNoThread);
  }
  return Refuse(kOutOfMemory);
}

void EndOutOfMemoryAsRefusal() { g_previous = std::set_terminate(OnTerminate); }

}  // namespace kiv::cli::root
