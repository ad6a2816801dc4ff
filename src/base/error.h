// Errors as values. An Error is a message, an optional cause it wraps and an optional typed
// payload that callers test for (an API error, a connection error, a cancelled context...).
// Wrapping reads like "context: cause" and keeps the cause reachable, so a caller can still ask
// whether anything in the chain is of a given kind.
#ifndef KIV_BASE_ERROR_H_
#define KIV_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/try.h>  // IWYU pragma: export

namespace kiv::base {

// Typed information carried by an error. Subclass it and test with Error::As<T>().
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const ErrorPayload> payload)
      : message_(std::move(message)), payload_(std::move(payload)) {}

  // "prefix: <cause's text>", with `cause` kept as the cause.
  static Error Wrap(std::string_view prefix, Error cause);
  // An error whose whole text is given, with `cause` kept as the cause (a "%w" in the middle).
  static Error WithCause(std::string message, Error cause);
  // The same, also carrying `payload` (an error of its own kind that keeps its cause testable).
  static Error WithCause(std::string message, Error cause,
                         std::shared_ptr<const ErrorPayload> payload) {
    Error e = WithCause(std::move(message), std::move(cause));
    e.payload_ = std::move(payload);
    return e;
  }

  // The full text, cause included.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  const std::shared_ptr<const ErrorPayload>& payload() const { return payload_; }

  // The first payload of type T in this error or its causes, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* p = dynamic_cast<const T*>(e->payload_.get())) return p;
    }
    return nullptr;
  }
  // True when this error or one of its causes carries a payload of type T.
  template <class T>
  bool Is() const {
    return As<T>() != nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorPayload> payload_;
};

// A value of type T, or the error that kept the operation from giving one. It is a
// std::expected in all but name, a class of its own so that a dropped error is a warning (an error
// in this tree's build): a caller that means to drop one says so with a (void) cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  constexpr Result() = default;
  // From the plain type, which std::expected's own operations and conversions give.
  constexpr Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  constexpr Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

// Result of an operation that gives nothing but may fail.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace kiv::base

#endif  // KIV_BASE_ERROR_H_
