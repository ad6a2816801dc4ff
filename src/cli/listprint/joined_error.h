// Several errors reported as one: the message is theirs joined by line feeds, and each stays
// reachable, so a caller testing for a kind of error (an API error, say) still finds it.
#ifndef KIV_CLI_LISTPRINT_JOINED_ERROR_H_
#define KIV_CLI_LISTPRINT_JOINED_ERROR_H_

#include <optional>
#include <vector>

#include "base/error.h"

namespace kiv::cli::listprint {

struct JoinedErrors : base::ErrorPayload {
  explicit JoinedErrors(std::vector<base::Error> m) : members(std::move(m)) {}
  std::vector<base::Error> members;
};

// None for no errors; a single error unchanged. Of several, the joined error carries them all
// as JoinedErrors and has the last as its cause, so that Error::As finds that one's kind.
std::optional<base::Error> JoinErrors(std::vector<base::Error> errors);

}  // namespace kiv::cli::listprint

#endif  // KIV_CLI_LISTPRINT_JOINED_ERROR_H_
