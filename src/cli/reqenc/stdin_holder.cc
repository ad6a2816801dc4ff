/*
 * Gives standard input, or a reader standing in for it, to one taker. Read moves the reader out of
 * the holder, so a second call fails; ReadAll goes through Read first, so the same rule covers it.
 * A non-empty reason_ refuses before anything else is looked at.
 */
#include "cli/reqenc/stdin_holder.h"

#include <unistd.h>

#include <kiv/base/fd.h>
#include <kiv/base/read_up_to.h>

#include "cli/reqenc/bounded_read.h"

namespace kiv::reqenc {

ReadAllFunc FdReader(int fd, std::string name) {
  return [fd, name = std::move(name)](std::string& out) -> base::Status {
    base::FdSource in(fd, name);
    KIV_ASSIGN_OR_RETURN(std::string all, base::ReadUpTo(in, 0));
    if (out.empty()) {
      out = std::move(all);  // no copy of what may be hundreds of MiB
    } else {
      out += all;
    }
    return {};
  };
}

StdinHolder StdinHolder::ProcessStdin() {
  StdinHolder holder = Holding(FdReader(STDIN_FILENO, "/dev/stdin"));
  holder.fd_ = STDIN_FILENO;
  return holder;
}

StdinHolder StdinHolder::Holding(ReadAllFunc reader) {
  StdinHolder holder;
  holder.reader_ = std::move(reader);
  return holder;
}

StdinHolder StdinHolder::Unavailable(std::string reason) {
  StdinHolder holder;
  holder.reason_ = std::move(reason);
  return holder;
}

base::Result<ReadAllFunc> StdinHolder::Read() {
  if (!reason_.empty()) return base::Fail("cannot read from stdin: " + reason_);
  if (!reader_) {
    return base::Fail("stdin has already been read by another parameter; it can only be read once");
  }
  ReadAllFunc reader = std::move(*reader_);
  // A moved-from optional still holds a value, so only the reset makes the next Read see that the
  // reader is gone.
  reader_.reset();
  return reader;
}

base::Result<std::string> StdinHolder::ReadAll() {
  constexpr std::string_view kWhat = "a file reference";
  // Taken even when the descriptor is read directly below, so that this read too uses up the
  // holder.
  KIV_ASSIGN_OR_RETURN(auto reader, Read());
  // A descriptor is read with the bound as it goes, so an endless one cannot fill memory.
  if (fd_ >= 0) return ReadFdUpTo(fd_, "/dev/stdin", kWhat);
  std::string out;
  KIV_RETURN_IF_ERROR((reader)(out));
  if (out.size() > kMaxEmbeddedBytes) {
    return base::Fail(TooLargeError("/dev/stdin", kWhat, kMaxEmbeddedBytes));
  }
  return out;
}

bool IsStdinName(std::string_view path) {
  return path == "-" || path == "/dev/fd/0" || path == "/dev/stdin";
}

}  // namespace kiv::reqenc
