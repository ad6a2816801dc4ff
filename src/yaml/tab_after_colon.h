// A tab in the blanks behind the ":" of a mapping value, before "?", ":", "|", ">" or "- ",
// while an explicit key ("?") is open in block context. libfyaml 0.7 refuses that tab, but on the
// way frees the simple key in front of the ":" twice, so that the process crashes once the
// parser is destroyed. Such a text is refused here before any parser reads it, from the parser's
// own tokens of a copy with spaces in those blanks, which it reads alike and safely.
#ifndef KIV_YAML_TAB_AFTER_COLON_H_
#define KIV_YAML_TAB_AFTER_COLON_H_

#include <string_view>

#include <kiv/base/error.h>

namespace kiv::yaml {

// Fails at the first such tab with the parser's own error, "yaml: line L, column C: cannot use
// tab for indentation of block entry", or with a fault that the parser meets before it. Fails
// too at a tab before a "?" or "- " where no key is open, when a "?" stands there or further
// on: behind a tab the parser reads such a "?" or "-" in ways the check cannot follow. Passes
// any other text, valid or not, which then reaches the parser unchanged. Fails with
// OutOfMemoryError (yaml/parser.h) when memory runs out on the way.
base::Status CheckTabsAfterColons(std::string_view utf8);

}  // namespace kiv::yaml

#endif  // KIV_YAML_TAB_AFTER_COLON_H_
