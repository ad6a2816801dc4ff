/*
 * Turns SIGINT and SIGTERM into the cancelling of a context. The handler only writes a byte to a
 * pipe, and a watcher thread polling that pipe makes the cancel call, which does not belong in a
 * signal handler. A second pipe lets the destructor stop and join the watcher before the earlier
 * handlers are put back and the descriptors closed.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cli/worker/commands.h"

namespace cli::worker {
namespace {

int g_signal_pipe = -1;

void OnSignal(int) {
  // The handler may interrupt code that has yet to read errno, so the write must not change it.
  int saved = errno;
  char byte = 1;
  (void)!::write(g_signal_pipe, &byte, 1);
  errno = saved;
}

}  // namespace

struct SignalWatch::State {
  int fds[2] = {-1, -1};
  int stop[2] = {-1, -1};
  struct sigaction old_int {};
  struct sigaction old_term {};
  std::thread watcher;
};

SignalWatch::SignalWatch(const base::Context& ctx)
    : ctx_(ctx.WithCancel()), state_(std::make_unique<State>()) {
  // Non-blocking, so a full pipe cannot hang the handler; the bytes already in it wake the
  // watcher.
  if (::pipe2(state_->fds, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(state_->stop, O_CLOEXEC) != 0) {
    return;
  }
  g_signal_pipe = state_->fds[1];
  struct sigaction on {};
  on.sa_handler = OnSignal;
  sigemptyset(&on.sa_mask);
  sigaction(SIGINT, &on, &state_->old_int);
  sigaction(SIGTERM, &on, &state_->old_term);
  state_->watcher =
      std::thread([read_fd = state_->fds[0], stop_fd = state_->stop[0], cancel = ctx_.cancel] {
        pollfd fds[2] = {{read_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        for (;;) {
          if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
          }
          if (fds[0].revents != 0) {
            cancel();
            return;
          }
          if (fds[1].revents != 0) return;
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
    g_signal_pipe = -1;
  }
  for (int fd : {state_->fds[0], state_->fds[1], state_->stop[0], state_->stop[1]}) {
    if (fd >= 0) ::close(fd);
  }
  ctx_.cancel();
}

}  // namespace cli::worker
