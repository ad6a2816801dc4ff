/*
 * Builds wrapped errors, whose copies share one immutable cause.
 */
#include "kiv/base/error.h"

namespace kiv::base {

Error Error::Wrap(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  // Copies the cause's text before the cause itself is moved away below.
  text += cause.message();
  return WithCause(std::move(text), std::move(cause));
}

Error Error::WithCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

}  // namespace kiv::base
