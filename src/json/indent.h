// Re-printing an indexed value with one member or element per line, from the node index alone:
// tokens are copied as written, only the spacing between them is new.
#ifndef KIV_JSON_INDENT_H_
#define KIV_JSON_INDENT_H_

#include <string>
#include <string_view>

#include <kiv/json/document.h>

namespace kiv::json {

// Appends `value` laid out as AppendIndent (scanner.h) lays out the same valid text: each line
// after the first starts with `prefix` and one `indent` per level, a key is followed by ": ",
// and empty arrays and objects stay [] and {}. Bytes after a root value are not printed. A
// missing value prints nothing.
void AppendIndented(View value, std::string_view prefix, std::string_view indent, std::string& out);

// The same without any spacing: the value's tokens joined as they are written.
void AppendCompacted(View value, std::string& out);

}  // namespace kiv::json

#endif  // KIV_JSON_INDENT_H_
