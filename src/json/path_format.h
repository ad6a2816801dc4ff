// Text layouts that the path modifiers produce and the output layer shares: compaction
// ("@ugly") and the indented layout ("@pretty", and the "json" output format).
#ifndef KIV_JSON_PATH_FORMAT_H_
#define KIV_JSON_PATH_FORMAT_H_

#include <string>
#include <string_view>

#include <kiv/json/document.h>

namespace kiv::json {

// `text` with every byte at or below the space character outside strings removed. Works on any
// text; strings keep their quotes and escapes.
std::string Ugly(std::string_view text);

struct PrettyOptions {
  std::string indent = "  ";
  std::string prefix;  // written at the start of every line
  int width = 80;      // arrays without objects stay on one line when they fit this width
  bool sort_keys = false;
};

// `value` laid out one member per line, ending in "\n"; nothing at all for a missing value or
// one with empty raw text. Scalars, keys and strings are copied as written.
std::string Pretty(View value, const PrettyOptions& options = {});

}  // namespace kiv::json

#endif  // KIV_JSON_PATH_FORMAT_H_
