// The check of a base URL's scheme, shared by the --base-url flag, QUORVELID_BASE_URL and the
// cloud platforms' base URL settings.
#ifndef KIV_CLI_CLIENTOPTS_BASE_URL_H_
#define KIV_CLI_CLIENTOPTS_BASE_URL_H_

#include <string_view>

#include "base/error.h"

namespace cli::clientopts {

// Empty, or beginning with "http://" or "https://"; otherwise "<source> "<value>" is missing a
// scheme (expected http:// or https://)".
base::Status ValidateBaseURL(std::string_view value, std::string_view source);

}  // namespace cli::clientopts

#endif  // KIV_CLI_CLIENTOPTS_BASE_URL_H_
