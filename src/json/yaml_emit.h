// JSON to YAML in block style, written by our own rules so that the text is stable byte for
// byte: numbers as they were received, strings plain unless a YAML reader would take them for
// something else, multi-line strings as literal blocks.
#ifndef KIV_JSON_YAML_EMIT_H_
#define KIV_JSON_YAML_EMIT_H_

#include <functional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

namespace kiv::json {

// Converts a text of zero or more JSON values (white space between them) to YAML documents
// separated by "---" lines. Fails with the JSON syntax error of a malformed input.
base::Result<std::string> JSONToYAML(std::string_view json_text);

// The same text as JSONToYAML of `value`'s raw text (or, with `as_list_item`, of that text
// inside "[" and "]"), read from the index `value` already has rather than copied and indexed
// again where the text is one valid value.
base::Result<std::string> ValueToYAML(View value, bool as_list_item);

// Receives YAML text as it is made, so that the text of a large value is never held whole.
using YAMLSink = std::function<base::Status(std::string_view)>;

// ValueToYAML's text appended to `out`, which is handed to `sink` and emptied each time it
// passes about a megabyte; the last piece stays in `out`. Stops at the sink's first failure.
// On a conversion error nothing has been appended or handed on.
base::Status AppendValueYAML(View value, bool as_list_item, std::string* out, const YAMLSink& sink);

// How a string scalar is written: plain, double-quoted, or as a literal block.
enum class YAMLStringStyle { kPlain, kDoubleQuoted, kLiteral };
YAMLStringStyle ChooseYAMLStringStyle(std::string_view text);

// The double-quoted form of `text`, quotes included.
std::string YAMLDoubleQuote(std::string_view text);

}  // namespace kiv::json

#endif  // KIV_JSON_YAML_EMIT_H_
