// A markdown declaration split into its YAML frontmatter and its body. The block opens with a
// line of three dashes (after an optional byte-order mark and blank lines) and closes at the
// next line that is three dashes once trimmed.
#ifndef KIV_APPLY_FRONTMATTER_H_
#define KIV_APPLY_FRONTMATTER_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::apply {

struct SplitMarkdown {
  bool has_frontmatter = false;
  std::string frontmatter;  // the block's lines, with the last one's line feed
  std::string body;
};

// Fails with "frontmatter opened with \"---\" but never closed".
base::Result<SplitMarkdown> SplitFrontmatter(std::string_view text);

// Refuses a body (the end of `text`, as SplitFrontmatter gave it) that holds a byte that is not
// UTF-8, or a NUL, with its line and column in the whole text: the body is sent as text, and a
// replaced byte would change what it says (a NUL is what a UTF-16 file without its mark holds).
base::Status CheckBodyText(std::string_view text, std::string_view body);

}  // namespace kiv::apply

#endif  // KIV_APPLY_FRONTMATTER_H_
