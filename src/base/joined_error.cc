/*
 * Folds several errors into one with their messages on separate lines and the last as its cause; a
 * single error passes through unwrapped.
 */
#include "kiv/base/joined_error.h"

#include <memory>
#include <string>

namespace kiv::base {

std::optional<Error> JoinErrors(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return std::move(errors.front());
  std::string message;
  for (const Error& e : errors) {
    if (!message.empty()) message += '\n';
    message += e.message();
  }
  // Copied before the list is moved into the payload.
  Error last = errors.back();
  return Error::WithCause(std::move(message), std::move(last),
                          std::make_shared<const JoinedErrors>(std::move(errors)));
}

}  // namespace kiv::base
