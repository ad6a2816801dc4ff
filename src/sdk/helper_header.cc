/*
 * Merges a value into one comma-separated header without duplicates, either directly on a header
 * set or through an option that does so when applied to a config.
 */
#include "kiv/sdk/helper_header.h"

#include <string>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk::helperheader {
namespace {

constexpr std::string_view kName = "X-Brakkenly-Helper";

}  // namespace

void AppendHeaderValue(http::Headers& headers, std::string_view value) {
  std::vector<std::string> kept;
  auto keep = [&kept](std::string_view item) {
    if (item.empty()) return;
    for (const std::string& k : kept) {
      if (k == item) return;
    }
    kept.emplace_back(item);
  };
  for (std::string_view line : headers.Values(kName)) {
    while (true) {
      size_t comma = line.find(',');
      keep(base::TrimSpace(line.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
    }
  }
  // Not split at commas, unlike the existing lines. Lines "a, b" and "b,,c" with value "a" give
  // "a, b, c".
  keep(value);
  std::string joined;
  for (const std::string& k : kept) {
    if (!joined.empty()) joined += ", ";
    joined += k;
  }
  headers.Set(kName, joined);
}

RequestOption With(std::string_view value) {
  // The option owns a copy, since the viewed text may be gone when it runs.
  return RequestOption::FromFunc([value = std::string(value)](RequestConfig& c) -> base::Status {
    AppendHeaderValue(c.request.headers, value);
    return {};
  });
}

}  // namespace kiv::sdk::helperheader
