#include "cli/clientopts/base_url.h"

#include <string>

#include "base/gotext.h"

namespace cli::clientopts {

base::Status ValidateBaseURL(std::string_view value, std::string_view source) {
  if (value.empty() || value.starts_with("http://") || value.starts_with("https://")) return {};
  return base::Fail(std::string(source) + " " + base::Quote(value) +
                    " is missing a scheme (expected http:// or https://)");
}

}  // namespace cli::clientopts
