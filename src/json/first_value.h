// The first JSON value of a text, read as a stream decoder reads one value: white space before it
// is skipped and whatever follows it is never looked at.
#ifndef KIV_JSON_FIRST_VALUE_H_
#define KIV_JSON_FIRST_VALUE_H_

#include <string_view>

#include <kiv/base/error.h>

namespace kiv::json {

// The text of the first value in `text`. Fails with "EOF" when there is none, with
// "unexpected EOF" when the text ends inside it, and with the scanner's syntax error when it is
// malformed.
base::Result<std::string_view> FirstValue(std::string_view text);

}  // namespace kiv::json

#endif  // KIV_JSON_FIRST_VALUE_H_
