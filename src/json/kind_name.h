// The names of a JSON value's kind in error texts.
#ifndef KIV_JSON_KIND_NAME_H_
#define KIV_JSON_KIND_NAME_H_

#include <string_view>

#include <kiv/json/document.h>

namespace kiv::json {

// In the decoder error texts that read "json: cannot unmarshal <kind> into ..." (booleans are
// "bool" there).
std::string_view UnmarshalKindName(Kind kind);

// The kind as error texts name it: "null", "a boolean", "a number", "a string", "a list" or
// "an object".
std::string_view KindName(Kind kind);

}  // namespace kiv::json

#endif  // KIV_JSON_KIND_NAME_H_
