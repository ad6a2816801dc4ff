#include "kiv/base/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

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

}  // namespace

struct SignalWatch::State {
  int signals[2] = {-1, -1};
  int stop[2] = {-1, -1};
  struct sigaction old_int {};
  struct sigaction old_term {};
  struct sigaction old_hup {};
  bool hang_up = false;
  struct sigaction old_pipe {};
  bool pipe_closed = false;
  int previous_pipe = -1;  // the enclosing watch's, given back at the end
  std::thread watcher;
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
  state_->previous_pipe = g_signal_pipe.exchange(state_->signals[1]);
  struct sigaction on {};
  on.sa_handler = OnSignal;
  sigemptyset(&on.sa_mask);
  sigaction(SIGINT, &on, &state_->old_int);
  sigaction(SIGTERM, &on, &state_->old_term);
  if (hang_up == HangUp::kWatched) {
    // Left alone when ignored from the start (under nohup), as the clean-up leaves it.
    sigaction(SIGHUP, nullptr, &state_->old_hup);
    state_->hang_up =
        (state_->old_hup.sa_flags & SA_SIGINFO) != 0 || state_->old_hup.sa_handler != SIG_IGN;
    if (state_->hang_up) sigaction(SIGHUP, &on, nullptr);
  }
  if (hang_up == HangUp::kWatched) {
    // Left alone when ignored, so that a closed output fails its writes and nothing more.
    sigaction(SIGPIPE, nullptr, &state_->old_pipe);
    state_->pipe_closed =
        (state_->old_pipe.sa_flags & SA_SIGINFO) != 0 || state_->old_pipe.sa_handler != SIG_IGN;
    if (state_->pipe_closed) sigaction(SIGPIPE, &on, nullptr);
  }
  state_->watcher = std::thread(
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
}

SignalWatch::~SignalWatch() {
  if (state_->watcher.joinable()) {
    char byte = 1;
    (void)!::write(state_->stop[1], &byte, 1);
    state_->watcher.join();
    sigaction(SIGINT, &state_->old_int, nullptr);
    sigaction(SIGTERM, &state_->old_term, nullptr);
    if (state_->hang_up) sigaction(SIGHUP, &state_->old_hup, nullptr);
    if (state_->pipe_closed) sigaction(SIGPIPE, &state_->old_pipe, nullptr);
    g_signal_pipe = state_->previous_pipe;
  }
  for (int fd : {state_->signals[0], state_->signals[1], state_->stop[0], state_->stop[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

CancelOnSignal::CancelOnSignal(const Context& ctx, HangUp hang_up)
    : ctx_(ctx.WithCancel()), watch_([cancel = ctx_.cancel] { cancel(); }, hang_up) {}

CancelOnSignal::~CancelOnSignal() { ctx_.cancel(); }

}  // namespace kiv::base
