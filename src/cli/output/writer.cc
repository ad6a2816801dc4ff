#include "cli/output/writer.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include <kiv/base/ascii.h>
#include <kiv/base/pipe_signal.h>

#include "term/safe_text.h"

namespace kiv::cli::output {
namespace {

// strerror's text with a lower-case first letter, the way the system's messages read elsewhere
// in the command line ("broken pipe", "no such file or directory").
std::string Reason(int error_number) {
  std::string text = strerror(error_number);
  if (!text.empty()) text[0] = base::ToAsciiLower(text[0]);
  return text;
}

// write(2) that never raises SIGPIPE on files other than standard output: send with
// MSG_NOSIGNAL on sockets, elsewhere with the signal held back for the call. A closed error
// stream fails its writes quietly; standard output keeps the signal's usual effect (a pipeline
// whose reader quit ends quietly) unless the process ignores it.
ssize_t WriteNoSignal(int fd, const char* data, size_t len) {
  if (fd == STDOUT_FILENO) return write(fd, data, len);
  ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
  if (n >= 0 || errno != ENOTSOCK) return n;
  return base::WriteWithoutPipeSignal(fd, data, len);
}

}  // namespace

base::Error FileError(std::string_view op, std::string_view name, int error_number) {
  std::string text = std::string(op) + " " + std::string(name) + ": " + Reason(error_number);
  return base::Error(std::move(text),
                     std::make_shared<WriteFileError>(std::string(name), error_number));
}

FileWriter::~FileWriter() { Close(); }

void FileWriter::Close() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  if (owns_fd_) fd_ = -1;
}

base::Status FileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) return base::Fail(FileError("write", name_, EBADF));
  while (!bytes.empty()) {
    ssize_t n = WriteNoSignal(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(FileError("write", name_, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<size_t> FileWriter::WriteSome(std::string_view bytes) {
  if (fd_ < 0) return base::Fail(FileError("write", name_, EBADF));
  ssize_t n = WriteNoSignal(fd_, bytes.data(), bytes.size());
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
  return base::Fail(FileError("write", name_, errno));
}

base::Status SafeWriter::Write(std::string_view bytes) { return inner_.Write(term::Lines(bytes)); }

Writer& ProcessStdout() {
  static FileWriter* writer = new FileWriter(STDOUT_FILENO, "/dev/stdout");
  return *writer;
}

Writer& ProcessStderr() {
  static FileWriter* writer = new FileWriter(STDERR_FILENO, "/dev/stderr");
  return *writer;
}

Writer& SafeStdout() {
  static SafeWriter* writer = new SafeWriter(ProcessStdout());
  return *writer;
}

Writer& SafeStderr() {
  static SafeWriter* writer = new SafeWriter(ProcessStderr());
  return *writer;
}

}  // namespace kiv::cli::output
