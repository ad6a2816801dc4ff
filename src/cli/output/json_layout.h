// The text forms of a JSON value in the "json" and "jsonl" formats. All of them copy strings,
// numbers and words byte for byte, so escapes and number spellings stay as the service sent them.
#ifndef KIV_CLI_OUTPUT_JSON_LAYOUT_H_
#define KIV_CLI_OUTPUT_JSON_LAYOUT_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "cli/output/writer.h"

namespace kiv::cli::output {

// Members one per line, indented two spaces per level, in their order; an array without objects
// stays on one line when it fits in 80 columns (and four are left); every value ends in "\n".
// An empty text gives an empty text.
std::string LayOutJSON(std::string_view raw);
void AppendLayOutJSON(std::string_view raw, std::string* out);
// The same appended to `out`, but whenever `out` has grown large it is written to `spill` and
// emptied, so a large value is never held whole; what is left at the end stays in `out`. The
// first failed write ends the layout and is returned.
base::Status LayOutJSONTo(std::string_view raw, std::string* out, Writer& spill);

// Every byte at or below the space character outside strings removed.
std::string CompactJSON(std::string_view raw);
void AppendCompactJSON(std::string_view raw, std::string* out);

// Terminal colours for a JSON text: bold bright blue keys, green strings, yellow numbers, cyan
// true and false, faint null, bold brackets, magenta escapes; every token followed by a reset.
std::string ColorJSON(std::string_view text);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_JSON_LAYOUT_H_
