#include "cli/output/pager_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kiv::cli::output {

PagerInput::PagerInput(std::unique_ptr<FileWriter> file) : file_(std::move(file)) {
  const int flags = fcntl(file_->fd(), F_GETFL);
  if (flags >= 0) (void)fcntl(file_->fd(), F_SETFL, flags | O_NONBLOCK);
  // Without a stop the feeder is only stopped by a pager that quits.
  int stop[2] = {-1, -1};
  if (pipe2(stop, O_CLOEXEC) == 0) {
    stopped_ = base::Fd(stop[0]);
    stop_ = stop[1];
  }
  placeholder_ = base::Fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  // Any other description serves as well, should /dev/null be missing.
  if (placeholder_.get() < 0 && stopped_.get() >= 0) {
    placeholder_ = base::Fd(fcntl(stopped_.get(), F_DUPFD_CLOEXEC, 0));
  }
}

PagerInput::~PagerInput() {
  if (const int stop = stop_.exchange(-1); stop >= 0) close(stop);
}

base::Status PagerInput::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd fds[2] = {{file_->fd(), POLLOUT, 0}, {stopped_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return base::Fail(FileError("write", file_->name(), errno));
    }
    if (fds[1].revents != 0) return base::Fail(FileError("write", file_->name(), EPIPE));
    KIV_ASSIGN_OR_RETURN(size_t n, file_->WriteSome(bytes));
    bytes.remove_prefix(n);
  }
  return {};
}

void PagerInput::End() {
  if (placeholder_.get() < 0) return;  // Close alone can end it then
  // A socket ends for its reader at once, even while a call of the feeder's still holds it; a
  // pipe ends once no descriptor of this process names it.
  (void)shutdown(file_->fd(), SHUT_WR);
  (void)dup2(placeholder_.get(), file_->fd());
}

void PagerInput::Close() {
  if (placeholder_.get() >= 0) {
    End();
  } else {
    file_->Close();
  }
}

void PagerInput::Stop() {
  if (const int stop = stop_.exchange(-1); stop >= 0) close(stop);
  End();
}

}  // namespace kiv::cli::output
