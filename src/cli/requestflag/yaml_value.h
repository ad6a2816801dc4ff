// YAML documents to flag values, with this program's own scalar rules on top of the YAML
// reader: YAML 1.2 words for null and booleans, integer prefixes, a decimal only with exactly one
// ".", everything else a text; a mapping with a repeated key is refused.
#ifndef KIV_CLI_REQUESTFLAG_YAML_VALUE_H_
#define KIV_CLI_REQUESTFLAG_YAML_VALUE_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

namespace kiv::requestflag {

using json::List;
using json::Object;
using json::Value;

// The shape a document must decode into. A YAML null decodes to "none" for the object and list
// targets and to an explicit null for kAny.
enum class YamlTarget { kAny, kObject, kObjectList, kTextList, kAnyList };

// Where the text comes from. A flag value is always UTF-8 (a byte that is not is refused); a
// document, such as piped data, may also be UTF-16 or UTF-32 that opens with its byte-order mark.
enum class YamlSource { kFlagValue, kDocument };

// Decodes one whole document; a second one is an error. An empty document (or only comments)
// is null. Aliases may not expand the document by more than 64 MiB, nor refer to the node that
// holds them.
base::Result<Value> DecodeYaml(std::string_view text, YamlTarget target,
                               YamlSource source = YamlSource::kFlagValue);

// The one-line flow form, followed by a line break: {a: 1, b: [x, y]}
std::string ToYamlFlow(const Value& value);

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_YAML_VALUE_H_
