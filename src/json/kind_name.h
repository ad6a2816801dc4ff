// The name of a JSON value's kind in the decoder error texts that read
// "json: cannot unmarshal <kind> into ..." (booleans are "bool" there).
#ifndef KIV_JSON_KIND_NAME_H_
#define KIV_JSON_KIND_NAME_H_

#include <string_view>

#include "json/document.h"

namespace json {

std::string_view UnmarshalKindName(Kind kind);

}  // namespace json

#endif  // KIV_JSON_KIND_NAME_H_
