#include "cli/output/pager_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "cli/output/pager.h"

namespace kiv::cli::output {
namespace {

// The run the handler notes its signals into, and how many handlers are still at it: one that
// began before the handlers were given back may run on another thread a moment longer.
std::atomic<PagerSignals*> g_run{nullptr};
std::atomic<int> g_handlers_running{0};
static_assert(std::atomic<PagerSignals*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

PagerSignals::PagerSignals() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_ = base::Fd(wake[0]);
    wake_writer_ = wake[1];
  }
  g_run = this;
  struct sigaction on {};
  on.sa_sigaction = OnSignal;
  on.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&on.sa_mask);
  for (int signo : kSignals) sigaddset(&on.sa_mask, signo);
  for (int i = 0; i < kCount; ++i) {
    struct sigaction& old = before_[i];
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    taken_[i] = sigaction(kSignals[i], &on, nullptr) == 0;
  }
}

PagerSignals::~PagerSignals() {
  Restore();
  if (const int writer = wake_writer_.exchange(-1); writer >= 0) close(writer);
}

void PagerSignals::OnSignal(int signo, siginfo_t* info, void*) {
  const int saved = errno;
  g_handlers_running.fetch_add(1);
  if (PagerSignals* run = g_run.load()) run->Note(signo, info);
  g_handlers_running.fetch_sub(1);
  errno = saved;
}

void PagerSignals::Note(int signo, const siginfo_t* info) {
  if (signo == SIGINT) {
    interrupted_ = true;
  } else if (signo == SIGHUP && info != nullptr && info->si_code == SI_KERNEL) {
    // No reader is left: the run ends at once, as it would without a pager. The signal, held
    // back while this handler runs, reaches the handler from before as it returns.
    for (int i = 0; i < kCount; ++i) {
      if (kSignals[i] == SIGHUP) sigaction(SIGHUP, &before_[i], nullptr);
    }
    (void)raise(SIGHUP);
  } else {
    int none = 0;
    first_ending_.compare_exchange_strong(none, signo);
    ending_count_.fetch_add(1);
    if (PagerInput* input = input_.load()) input->Stop();
  }
  const char byte = 0;
  (void)!write(wake_writer_.load(), &byte, 1);
}

void PagerSignals::StopOnEnding(std::shared_ptr<PagerInput> input) {
  input_owner_ = input;
  input_ = input.get();
  // A signal noted before the store above found no input to stop.
  if (first_ending_.load() != 0) input->Stop();
}

void PagerSignals::DrainWake() {
  char bytes[64];
  while (wake_.get() >= 0 && read(wake_.get(), bytes, sizeof bytes) > 0) {
  }
}

void PagerSignals::Restore() {
  if (restored_) return;
  restored_ = true;
  for (int i = 0; i < kCount; ++i) {
    if (taken_[i]) sigaction(kSignals[i], &before_[i], nullptr);
  }
  PagerSignals* self = this;
  g_run.compare_exchange_strong(self, nullptr);
  while (g_handlers_running.load() != 0) std::this_thread::yield();
}

base::Status PagerSignals::RestoreAndRaiseWhatCame() {
  Restore();
  if (const int signo = first_ending(); signo != 0) return base::Fail(DieOfSignal(signo));
  if (interrupted()) return base::Fail(DieOfInterrupt());
  return {};
}

}  // namespace kiv::cli::output
