// The error that ends the command line with a status of its own: a parser's usage error, a
// completion's status, a run that a signal ended (128 + the signal) and survived to report it.
#ifndef KIV_CLI_EXIT_STATUS_H_
#define KIV_CLI_EXIT_STATUS_H_

#include <memory>
#include <string>
#include <utility>

#include <kiv/base/error.h>

namespace kiv::cli {

// Payload of an error that ends the process with `status`. Its message, when not empty, has
// been or is written to standard error as it stands; an empty one prints nothing.
struct ExitStatusError : base::ErrorPayload {
  explicit ExitStatusError(int s) : status(s) {}
  int status;
};

inline base::Error ExitError(std::string message, int status) {
  return base::Error(std::move(message), std::make_shared<ExitStatusError>(status));
}

}  // namespace kiv::cli

#endif  // KIV_CLI_EXIT_STATUS_H_
