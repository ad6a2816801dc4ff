#include "kiv/base/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <kiv/base/thread_start.h>

namespace kiv::base {
namespace {

// The handler may only write a byte, the signal's number; the watcher thread does the rest.
std::atomic<int> g_signal_pipe{-1};

void OnSignal(int signo) {
  int saved = errno;
  char byte = static_cast<char>(signo);
  (void)!::write(g_signal_pipe.load(), &byte, 1);
  errno = saved;
}

// Installs `on` for `signo` unless the signal is ignored (a background job's interrupt, a
// hang-up under nohup), which the watch leaves alone as the clean-up does; whether it did.
bool Take(int signo, const struct sigaction& on, struct sigaction* old) {
  if (sigaction(signo, nullptr, old) != 0) return false;
  if ((old->sa_flags & SA_SIGINFO) == 0 && old->sa_handler == SIG_IGN) return false;
  return sigaction(signo, &on, nullptr) == 0;
}

}  // namespace

struct SignalWatch::State {
  int signals[2] = {-1, -1};
  int stop[2] = {-1, -1};
  struct sigaction old_int {};
  struct sigaction old_term {};
  struct sigaction old_quit {};
  struct sigaction old_hup {};
  bool interrupt = false;
  bool terminate = false;
  bool quit = false;
  bool hang_up = false;
  struct sigaction old_pipe {};
  bool pipe_closed = false;
  int previous_pipe = -1;  // the enclosing watch's, given back at the end
  std::thread watcher;

  ~State() {
    for (int fd : {signals[0], signals[1], stop[0], stop[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

SignalWatch::SignalWatch(std::function<void()> on_signal, HangUp hang_up)
    : SignalWatch(
          std::function<void(int)>([on_signal = std::move(on_signal)](int) { on_signal(); }),
          hang_up) {}

SignalWatch::SignalWatch(std::function<void(int)> on_signal, HangUp hang_up)
    : state_(std::make_unique<State>()) {
  if (::pipe2(state_->signals, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(state_->stop, O_CLOEXEC) != 0) {
    return;
  }
  // The thread starts before anything is taken: when it cannot, the failure leaves every signal
  // as it was, and the descriptors close with the state as it reaches the caller.
  state_->watcher = StartThreadOrThrow(
      [read_fd = state_->signals[0], stop_fd = state_->stop[0], on_signal = std::move(on_signal)] {
        pollfd fds[2] = {{read_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[1].revents != 0) return;
          if (fds[0].revents != 0) {
            char bytes[16];
            ssize_t n = ::read(read_fd, bytes, sizeof bytes);
            for (ssize_t i = 0; i < n; ++i) on_signal(static_cast<unsigned char>(bytes[i]));
          }
        }
      });
  state_->previous_pipe = g_signal_pipe.exchange(state_->signals[1]);
  struct sigaction on {};
  on.sa_handler = OnSignal;
  sigemptyset(&on.sa_mask);
  state_->interrupt = Take(SIGINT, on, &state_->old_int);
  state_->terminate = Take(SIGTERM, on, &state_->old_term);
  state_->quit = Take(SIGQUIT, on, &state_->old_quit);
  if (hang_up == HangUp::kWatched) {
    state_->hang_up = Take(SIGHUP, on, &state_->old_hup);
    // A closed output asks the run to stop as a hang-up does; ignored, it only fails writes.
    state_->pipe_closed = Take(SIGPIPE, on, &state_->old_pipe);
  }
}

SignalWatch::~SignalWatch() {
  if (state_->watcher.joinable()) {
    char byte = 1;
    (void)!::write(state_->stop[1], &byte, 1);
    state_->watcher.join();
    if (state_->interrupt) sigaction(SIGINT, &state_->old_int, nullptr);
    if (state_->terminate) sigaction(SIGTERM, &state_->old_term, nullptr);
    if (state_->quit) sigaction(SIGQUIT, &state_->old_quit, nullptr);
    if (state_->hang_up) sigaction(SIGHUP, &state_->old_hup, nullptr);
    if (state_->pipe_closed) sigaction(SIGPIPE, &state_->old_pipe, nullptr);
    g_signal_pipe = state_->previous_pipe;
  }
}

CancelOnSignal::CancelOnSignal(const Context& ctx, HangUp hang_up)
    : ctx_(ctx.WithCancel()), watch_([cancel = ctx_.cancel] { cancel(); }, hang_up) {}

CancelOnSignal::~CancelOnSignal() { ctx_.cancel(); }

}  // namespace kiv::base
