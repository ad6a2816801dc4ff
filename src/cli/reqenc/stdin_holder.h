// Standard input as a resource that one request value may take: the first reference to it gets
// the reader, and every later one is told why it cannot have it.
#ifndef KIV_CLI_REQENC_STDIN_HOLDER_H_
#define KIV_CLI_REQENC_STDIN_HOLDER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::reqenc {

// The reason a holder gives once piped data took standard input; a credential that took it
// gives "stdin was already consumed by " and the flag's name with its dashes.
inline constexpr std::string_view kStdinTakenByPipedData =
    "stdin was already consumed by piped YAML/JSON input";

// Appends everything the source still has to `out`.
using ReadAllFunc = std::function<base::Status(std::string& out)>;

// A reader over a file descriptor, read to its end when called.
ReadAllFunc FdReader(int fd, std::string name);

class StdinHolder {
 public:
  // The process's standard input.
  static StdinHolder ProcessStdin();
  // A holder of `reader` (tests, or another source standing in for standard input).
  static StdinHolder Holding(ReadAllFunc reader);
  // A holder that refuses every read, giving `reason`.
  static StdinHolder Unavailable(std::string reason);

  // Hands the reader out once. Fails with "cannot read from stdin: <reason>", or, when the
  // reader was already taken, "stdin has already been read by another parameter; it can only
  // be read once".
  base::Result<ReadAllFunc> Read();
  // Takes the reader as Read does and reads everything, failing once the input passes
  // kMaxEmbeddedBytes (cli/reqenc/bounded_read.h).
  base::Result<std::string> ReadAll();
  // The descriptor the reader reads, for a reader that wants to look at it (an upload sends a
  // regular file from disk); -1 when the holder holds another source.
  int fd() const { return fd_; }

 private:
  std::optional<ReadAllFunc> reader_;
  std::string reason_;
  int fd_ = -1;  // the descriptor behind reader_, when there is one
};

// "-", "/dev/fd/0" and "/dev/stdin" name standard input.
bool IsStdinName(std::string_view path);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_STDIN_HOLDER_H_
