// A stream that ended inside a frame or value: "unexpected EOF", told apart by its kind so
// that callers (the telemetry's error classes) need not read its words.
#ifndef KIV_BASE_UNEXPECTED_EOF_H_
#define KIV_BASE_UNEXPECTED_EOF_H_

#include <memory>

#include <kiv/base/error.h>

namespace kiv::base {

struct UnexpectedEofError : ErrorPayload {};

inline Error ErrUnexpectedEof() {
  return Error("unexpected EOF", std::make_shared<const UnexpectedEofError>());
}

}  // namespace kiv::base

#endif  // KIV_BASE_UNEXPECTED_EOF_H_
