// JSON-lines replies (message batch results): one JSON document per line, read value by value
// with the same loop as the event streams.
#ifndef KIV_SDK_JSONL_H_
#define KIV_SDK_JSONL_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/sdk/line_scanner.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk::jsonl {

// The part of a Stream apart from its value type, compiled once (jsonl.cc): the reply's lines.
class StreamLines {
 public:
  // The lines of `reply`, or the failure `status`.
  StreamLines(std::shared_ptr<Reply> reply, base::Status status);
  StreamLines(StreamLines&& other) noexcept;
  ~StreamLines();  // closes the body

  // The next line; false at the end, with Err saying why.
  bool NextLine(std::string_view* line);
  const std::optional<base::Error>& Err() const { return err_; }
  // Ends the stream with `error`.
  void Fail(base::Error error) { err_ = std::move(error); }
  void Close();

 private:
  std::shared_ptr<Reply> reply_;
  std::unique_ptr<LineScanner> scanner_;
  std::optional<base::Error> err_;
  bool done_ = false;
};

// A stream of values of T, which decodes itself: `base::Status T::UnmarshalJSON(std::string)`.
// One reader's, as an event stream is (sse.h): its calls must not overlap, and cancelling the
// context of the call that opened it stops a reader that waits.
template <class T>
class Stream {
 public:
  Stream(Stream&&) = default;

  bool Next() {
    std::string_view line;
    if (!lines_.NextLine(&line)) return false;
    // Unlike the event streams, the value that failed to decode becomes the current one.
    cur_ = T{};
    if (auto s = cur_.UnmarshalJSON(std::string(line)); !s) {
      lines_.Fail(s.error());
      return false;
    }
    return true;
  }
  const T& Current() const { return cur_; }
  const std::optional<base::Error>& Err() const { return lines_.Err(); }
  void Close() { lines_.Close(); }

  template <class U>
  friend Stream<U> NewStream(std::shared_ptr<Reply> reply, base::Status status);

 private:
  Stream(std::shared_ptr<Reply> reply, base::Status status)
      : lines_(std::move(reply), std::move(status)) {}

  StreamLines lines_;
  T cur_{};
};

// The stream of an operation: its pipeline failure, if any, or the lines of its reply.
template <class T>
Stream<T> NewStream(std::shared_ptr<Reply> reply, base::Status status) {
  return Stream<T>(std::move(reply), std::move(status));
}

}  // namespace kiv::sdk::jsonl

#endif  // KIV_SDK_JSONL_H_
