// The value syntax of request flags: how one text becomes a value of a flag's kind. Scalars use
// fixed readers and never YAML; objects, lists and any-typed values are one YAML document, with
// a plain word (letters, digits, "-", ".", "=", "_") or an "@" reference kept as a text.
#ifndef KIV_CLI_REQUESTFLAG_PARSE_ARG_H_
#define KIV_CLI_REQUESTFLAG_PARSE_ARG_H_

#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "cli/table/command_table.h"

namespace kiv::requestflag {

using json::List;
using json::Object;
using json::Value;

base::Result<Value> ParseCliArg(cli::ValueKind kind, std::string_view text);

// One item of a list flag: a text for text lists, an object (or null) for object lists, any
// value for any-typed lists.
base::Result<Value> ParseListItem(cli::ValueKind list_kind, std::string_view text);

// True when every character is a Unicode letter or decimal digit, or one of "-", ".", "=", "_".
bool AllowAsLiteralString(std::string_view text);

// The empty value a kind starts from: "", 0, false, or none.
Value EmptyValue(cli::ValueKind kind);

bool IsListKind(cli::ValueKind kind);

// The word help shows for the kind's value ("string", "int", "'{key: value}'", ...).
std::string_view KindTypeName(cli::ValueKind kind);

// What a flag of the kind takes, as the parse messages name it ("an integer", "an object", ...).
std::string_view ExpectedKindName(cli::ValueKind kind);

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_PARSE_ARG_H_
