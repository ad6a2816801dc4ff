// JSON-lines replies (message batch results): one JSON document per line, read value by value
// with the same loop as the event streams.
#ifndef KIV_SDK_JSONL_H_
#define KIV_SDK_JSONL_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "sdk/line_scanner.h"
#include "sdk/request_config.h"

namespace kiv::sdk::jsonl {

// A stream of values of T, which decodes itself: `base::Status T::UnmarshalJSON(std::string)`.
template <class T>
class Stream {
 public:
  Stream(Stream&&) = default;
  ~Stream() { Close(); }

  bool Next() {
    if (err_ || done_) return false;
    std::string_view line;
    if (!scanner_ || !scanner_->Scan(&line)) {
      if (scanner_) err_ = scanner_->err();
      done_ = true;
      return false;
    }
    // Unlike the event streams, the value that failed to decode becomes the current one.
    cur_ = T{};
    if (auto s = cur_.UnmarshalJSON(std::string(line)); !s) {
      err_ = s.error();
      return false;
    }
    return true;
  }
  const T& Current() const { return cur_; }
  const std::optional<base::Error>& Err() const { return err_; }
  void Close() {
    if (reply_ && reply_->response.body) reply_->response.body->Close();
  }

  template <class U>
  friend Stream<U> NewStream(std::shared_ptr<Reply> reply, base::Status status);

 private:
  Stream() = default;

  std::shared_ptr<Reply> reply_;
  std::unique_ptr<LineScanner> scanner_;
  T cur_{};
  std::optional<base::Error> err_;
  bool done_ = false;
};

// The stream of an operation: its pipeline failure, if any, or the lines of its reply.
template <class T>
Stream<T> NewStream(std::shared_ptr<Reply> reply, base::Status status) {
  Stream<T> s;
  if (!status) {
    s.err_ = status.error();
  } else if (!reply || !reply->response.body) {
    s.err_ = base::Error("No streaming response body");
  } else {
    s.reply_ = std::move(reply);
    s.scanner_ = std::make_unique<LineScanner>(s.reply_->response.body.get());
  }
  return s;
}

}  // namespace kiv::sdk::jsonl

#endif  // KIV_SDK_JSONL_H_
