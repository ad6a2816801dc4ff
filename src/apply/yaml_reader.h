// Declaration files to generic values. YAML 1.2's core rules for plain scalars (null, booleans,
// integers, floats; yaml/scalar.h), quoted scalars always text; integers keep every digit up to
// the unsigned 64-bit range, so an id or a limit of 2^64-1 reads back as itself. JSON files go
// through the same reader. A key written twice is refused, and so is a text of more than one
// document; alias copies may not expand a document past a fixed budget.
#ifndef KIV_APPLY_YAML_READER_H_
#define KIV_APPLY_YAML_READER_H_

#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

namespace kiv::apply {

using json::List;
using json::Number;
using json::Object;
using json::Value;

// One YAML document to a value. Empty or white-space-only text is null. When memory runs out, or
// the parser refuses the text as a whole: "the text (<size>) could not be read: <reason>"
// (yaml::OutOfMemory, or yaml::Unreadable).
base::Result<Value> ParseYAML(std::string_view text);

// One document that must be a mapping. Empty or white-space-only text is an empty object.
// Failures: "parsing <label>: <reader's error>",
// "parsing <label>: expected a mapping, got <type>" and
// "<label> holds <n> YAML documents; declare one resource per file", and as ParseYAML's
// "<label> (<size>) could not be read: <reason>".
base::Result<Object> ParseYAMLMap(std::string_view text, std::string_view label);

}  // namespace kiv::apply

#endif  // KIV_APPLY_YAML_READER_H_
