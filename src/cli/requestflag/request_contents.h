// What a command's flags amount to in a request: query values, headers and the body; how a
// piped object is merged into the flags (a value given on the command line always wins); and
// which required flags are still missing once both are combined.
#ifndef KIV_CLI_REQUESTFLAG_REQUEST_CONTENTS_H_
#define KIV_CLI_REQUESTFLAG_REQUEST_CONTENTS_H_

#include <string>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "cli/requestflag/flag.h"

namespace kiv::requestflag {

using json::List;
using json::Object;
using json::Value;

struct RequestContents {
  Object query;    // query parameter name -> the flag's value (a list for repeated flags)
  Object headers;  // header name -> value
  Value body;      // an object of body keys, or a body-root flag's value
};

// Only flags that are set reach the request; a later flag overwrites an earlier one.
RequestContents ExtractRequestContents(const FlagSet& flags);

// Fills unset flags from `piped` and removes from it the keys that belong to the query,
// headers or path rather than the body. Never adds keys to `piped`.
base::Status ApplyStdinDataToFlags(FlagSet& flags, Object& piped);

// The text handed to a flag for one piped value: scalars as themselves, anything else as
// compact JSON with sorted keys.
base::Result<std::string> FormatForFlagSet(const Value& value);

// Required flags not given and not supplied by `body` (none when absent), in list order.
std::vector<const Flag*> GetMissingRequiredFlags(const FlagSet& flags, const Value& body);

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_REQUEST_CONTENTS_H_
