// Several errors reported as one: the message is theirs joined by line feeds, and each stays
// reachable, so a caller testing for a kind of error (an API error, say) still finds it.
#ifndef KIV_BASE_JOINED_ERROR_H_
#define KIV_BASE_JOINED_ERROR_H_

#include <optional>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::base {

struct JoinedErrors : ErrorPayload {
  explicit JoinedErrors(std::vector<Error> m) : members(std::move(m)) {}
  std::vector<Error> members;
};

// None for no errors; a single error unchanged. Of several, the joined error carries them all
// as JoinedErrors and has the last as its cause, so that Error::As finds that one's kind.
std::optional<Error> JoinErrors(std::vector<Error> errors);

}  // namespace kiv::base

#endif  // KIV_BASE_JOINED_ERROR_H_
