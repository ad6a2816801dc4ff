/*
 * Folds a list of errors into at most one.
 */
#include "cli/listprint/joined_error.h"

#include <memory>
#include <string>

namespace kiv::cli::listprint {

std::optional<base::Error> JoinErrors(std::vector<base::Error> errors) {
  if (errors.empty()) return std::nullopt;
  if (errors.size() == 1) return std::move(errors.front());
  std::string message;
  for (const base::Error& e : errors) {
    // Messages "", "a", "b" give "a\nb": an empty one in front adds no line feed.
    if (!message.empty()) message += '\n';
    message += e.message();
  }
  // Copied, since the whole list moves into the payload next.
  base::Error last = errors.back();
  return base::Error::WithCause(std::move(message), std::move(last),
                                std::make_shared<const JoinedErrors>(std::move(errors)));
}

}  // namespace kiv::cli::listprint
