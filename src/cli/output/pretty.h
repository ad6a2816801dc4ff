// The "pretty" format: a bold title over a rounded box that lists the value for reading, with
// members as name and colon, numbered array items, strings without quotes, yes and no for
// booleans, and muted placeholders for null and empty things.
#ifndef KIV_CLI_OUTPUT_PRETTY_H_
#define KIV_CLI_OUTPUT_PRETTY_H_

#include <string>
#include <string_view>

#include <kiv/json/document.h>

namespace kiv::cli::output {

// The whole text without a final line break, sized to the terminal on standard output (80
// columns when it is none).
std::string RenderJSON(std::string_view title, json::View value);
// The same for a terminal of `width` columns.
std::string RenderJSONWithWidth(std::string_view title, json::View value, int width);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_PRETTY_H_
