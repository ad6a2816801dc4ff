// Where output goes: a file descriptor or a memory buffer. Output decisions (terminal or not,
// colours) ask a writer for its descriptor; a buffer has none and is never a terminal.
#ifndef KIV_CLI_OUTPUT_WRITER_H_
#define KIV_CLI_OUTPUT_WRITER_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::cli::output {

// A failed write to a file; the error's text names the file ("write |1: broken pipe").
struct WriteFileError : base::ErrorPayload {
  WriteFileError(std::string n, int e) : name(std::move(n)), error_number(e) {}
  std::string name;
  int error_number;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of `bytes` or fails.
  virtual base::Status Write(std::string_view bytes) = 0;
  // The descriptor behind the writer, or -1 when it is no file.
  virtual int fd() const { return -1; }
};

// Writes to a descriptor it does not own (unless told to close it). On descriptors other than
// standard output and error a write never raises SIGPIPE: input of a pager that quit fails
// with "broken pipe" as an error value instead of ending the process.
class FileWriter : public Writer {
 public:
  FileWriter(int fd, std::string name, bool owns_fd = false)
      : fd_(fd), name_(std::move(name)), owns_fd_(owns_fd) {}
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  base::Status Write(std::string_view bytes) override;
  // Writes what the descriptor takes in one call: how much of `bytes` went out, maybe none
  // (an interrupted call, or a descriptor that does not block and is full).
  base::Result<size_t> WriteSome(std::string_view bytes);
  int fd() const override { return fd_; }
  const std::string& name() const { return name_; }
  // Closes an owned descriptor now; later writes fail.
  void Close();

 private:
  int fd_;
  std::string name_;
  bool owns_fd_;
};

class StringWriter : public Writer {
 public:
  base::Status Write(std::string_view bytes) override {
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Escapes everything written through it with term::Lines before passing it on. Each write is
// escaped on its own. Write reports the input as written in full.
class SafeWriter : public Writer {
 public:
  explicit SafeWriter(Writer& inner) : inner_(inner) {}
  base::Status Write(std::string_view bytes) override;
  int fd() const override { return inner_.fd(); }

 private:
  Writer& inner_;
};

// The process's standard output and standard error (descriptors 1 and 2).
Writer& ProcessStdout();
Writer& ProcessStderr();
// The same, terminal-safe: for messages that embed text from the service or from files.
Writer& SafeStdout();
Writer& SafeStderr();

// The error of a failed system call on the file `name`, as "<op> <name>: <reason>".
base::Error FileError(std::string_view op, std::string_view name, int error_number);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_WRITER_H_
