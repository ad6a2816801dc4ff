// Structured output: the reduction of a JSON Schema to the subset the service accepts. The
// caller writes the schema (C++ has no reflection to generate one from a record type) and
// ReduceSchema keeps the supported keywords, rewrites the rest into each node's description and
// closes objects; the result goes into JSONOutputFormatParam::schema as it is.
#ifndef KIV_SDK_MESSAGES_SCHEMA_H_
#define KIV_SDK_MESSAGES_SCHEMA_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::sdk::messages {

// The reduced schema as compact JSON text. Fails with "quorvelid: failed to marshal JSON
// schema: %w" when `schema_json` is not one JSON value.
base::Result<std::string> ReduceSchema(std::string_view schema_json);

// The text of the first text block of a reply, which structured output fills with JSON, or
// "quorvelid: failed to parse structured output: no text content block found in response".
base::Result<std::string> StructuredOutputText(std::string_view message_json);

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_SCHEMA_H_
