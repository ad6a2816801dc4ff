// The text that the YAML parser reads, made from what a user gave.
#ifndef KIV_YAML_TEXT_H_
#define KIV_YAML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "yaml/events.h"

namespace kiv::yaml {

// The text the parser reads: `text` itself when it is UTF-8; with `wide`, a whole UTF-16 or
// UTF-32 text behind its byte-order mark is converted into `converted` first, as a document
// saved by an editor may be (a flag value is always UTF-8). A byte that is not UTF-8, and a NUL,
// which YAML does not allow, are errors at their line and column, never replaced or passed on:
// a stored file must not change what it says on the way to the service.
base::Result<std::string_view> ReaderText(std::string_view text, bool wide, std::string& converted);

// Where the byte at `offset` of a UTF-8 text stands, counted as the parser counts: a line at each
// line feed, carriage return and line feed, or lone carriage return; a column per character; a
// leading byte-order mark not at all.
Mark MarkAt(std::string_view utf8, size_t offset);

// The offset of the first byte that is not part of a UTF-8 character; npos when there is none.
size_t FirstNonUtf8(std::string_view text);

// "the text holds a byte that is not UTF-8 (0xE9)".
std::string NotUtf8(char byte);

}  // namespace kiv::yaml

#endif  // KIV_YAML_TEXT_H_
