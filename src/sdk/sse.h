// Server-sent event replies: a decoder that splits the body into events as they arrive, and a
// typed Stream that decodes each event's data, skips keep-alive and unnamed events, and ends with
// the API error of an "error" event.
#ifndef KIV_SDK_SSE_H_
#define KIV_SDK_SSE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/sdk/line_scanner.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk::sse {

struct Event {
  std::string type;  // the last "event" field; empty when there was none
  std::string data;  // each "data" field's value followed by a line feed
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual void Close() = 0;
  // The failure that ended the events; none at a clean end.
  virtual std::optional<base::Error> Err() const = 0;
  virtual const Event& Current() const = 0;
  virtual bool Next() = 0;
  // Calls `visit(event)` (which returns whether to go on) for each event Next gives, until it
  // declines one or the events end; a failure is not passed on: ask Err afterwards.
  template <class Visit>
  void All(Visit&& visit) {
    while (Next()) {
      if (!visit(Current())) return;
    }
  }
  // The error an "error" event stands for, when the decoder knows the reply it came with.
  virtual std::optional<base::Error> NewApiError(std::string_view data) const {
    (void)data;
    return std::nullopt;
  }
};

// The line decoder over a reply body. It owns the reply and closes its body.
class EventStreamDecoder : public Decoder {
 public:
  explicit EventStreamDecoder(std::shared_ptr<Reply> reply);
  void Close() override;
  std::optional<base::Error> Err() const override { return scanner_.err(); }
  const Event& Current() const override { return event_; }
  bool Next() override;

 protected:
  std::shared_ptr<Reply> reply_;

 private:
  LineScanner scanner_;
  Event event_;
};

// A decoder whose "error" events become ApiErrors carrying the stream's reply and request.
class RichErrorDecoder : public EventStreamDecoder {
 public:
  using EventStreamDecoder::EventStreamDecoder;
  std::optional<base::Error> NewApiError(std::string_view data) const override;
};

// None without a reply or body; a RichErrorDecoder when the reply carries its request.
std::unique_ptr<Decoder> NewDecoder(std::shared_ptr<Reply> reply);

// The part of a Stream apart from its value type, compiled once (sse.cc): it reads the events,
// passes over those that carry no value (no name, "ping", no data) and ends at an "error" event.
class StreamEvents {
 public:
  StreamEvents(std::unique_ptr<Decoder> decoder, std::optional<base::Error> err);
  StreamEvents(StreamEvents&& other) noexcept;
  StreamEvents& operator=(StreamEvents&& other) noexcept;
  ~StreamEvents();  // closes the decoder

  // The data of the next event that carries a value; null at the end, with Err saying why.
  const std::string* NextData();
  const std::optional<base::Error>& Err() const { return err_; }
  // Ends the stream with `error`.
  void Fail(base::Error error) { err_ = std::move(error); }
  void Close();

 private:
  std::unique_ptr<Decoder> decoder_;
  std::optional<base::Error> err_;
  bool done_ = false;
};

// A stream of values of T, which decodes itself: `base::Status T::UnmarshalJSON(std::string)`.
//
// A stream is one reader's and has no lock: its calls, Close included, must not overlap. Next
// reads the reply on the caller's thread; to stop a reader that waits in it, cancel the context
// of the call that opened the stream: Next returns false, and Err holds the cancellation.
template <class T>
class Stream {
 public:
  Stream(std::unique_ptr<Decoder> decoder, std::optional<base::Error> err)
      : events_(std::move(decoder), std::move(err)) {}

  bool Next() {
    const std::string* data = events_.NextData();
    if (data == nullptr) return false;
    T next{};
    if (auto s = next.UnmarshalJSON(*data); !s) {
      events_.Fail(s.error());
      return false;
    }
    cur_ = std::move(next);
    return true;
  }
  const T& Current() const { return cur_; }
  const std::optional<base::Error>& Err() const { return events_.Err(); }
  void Close() { events_.Close(); }
  // Calls `visit(value)` (which returns whether to go on) for each value Next gives, until it
  // declines one or the stream ends; a failure is not passed on: ask Err afterwards.
  template <class Visit>
  void All(Visit&& visit) {
    while (Next()) {
      if (!visit(cur_)) return;
    }
  }

 private:
  StreamEvents events_;
  T cur_{};
};

// Data less one trailing line feed.
inline std::string_view TrimData(std::string_view data) {
  if (!data.empty() && data.back() == '\n') data.remove_suffix(1);
  return data;
}

// The stream of an operation: its pipeline failure, if any, or the events of its reply.
template <class T>
Stream<T> NewStream(std::shared_ptr<Reply> reply, base::Status status) {
  if (!status) return Stream<T>(nullptr, status.error());
  return Stream<T>(NewDecoder(std::move(reply)), std::nullopt);
}

}  // namespace kiv::sdk::sse

#endif  // KIV_SDK_SSE_H_
