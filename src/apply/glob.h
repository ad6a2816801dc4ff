// Shell patterns over file paths: "*" any run of characters but "/", "?" one such character,
// "[...]" a class (ranges, "^" to negate), "\" escapes. Leading dots need no explicit match and
// there is no recursive wildcard.
#ifndef KIV_APPLY_GLOB_H_
#define KIV_APPLY_GLOB_H_

#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::apply {

// Whether the text holds any of "*", "?", "[".
bool HasGlobMeta(std::string_view text);
// `literal` escaped so that a pattern matches it as written: a folder's own name is no pattern.
std::string QuoteMeta(std::string_view literal);
// `written` joined to `dir` (when it is relative) and cleaned, with `dir` taken literally.
std::string PatternUnder(const std::string& dir, const std::string& written);
// Whether `name` matches `pattern` whole; a malformed pattern fails with
// "syntax error in pattern".
base::Result<bool> MatchPattern(std::string_view pattern, std::string_view name);
// The existing paths that match an absolute pattern, sorted by bytes. Escaped characters are
// literal, also in the folders above the last element.
base::Result<std::vector<std::string>> Glob(const std::string& pattern);

}  // namespace kiv::apply

#endif  // KIV_APPLY_GLOB_H_
