/*
 * Splits a markdown text into its YAML block and its body, then checks the body's bytes. A
 * successful split hands back a body that is a suffix of the text, and CheckBodyText counts on
 * this to turn an offset in the body into a line and column of the whole text. Dashes that do not
 * form a whole opening line leave the text as plain body; only a block that opens and never closes
 * fails.
 */
#include "apply/frontmatter.h"

#include <algorithm>

#include <kiv/base/ascii.h>

#include "yaml/text.h"

namespace kiv::apply {

base::Result<SplitMarkdown> SplitFrontmatter(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  SplitMarkdown out;
  size_t start = text.find_first_not_of("\r\n \t");
  if (start == std::string_view::npos || text.compare(start, 3, "---") != 0) {
    out.body = std::string(text);
    return out;
  }
  size_t eol = text.find('\n', start + 3);
  // "--- title" or "----" fails here, since only blanks may follow the three dashes on their line.
  if (eol == std::string_view::npos ||
      !base::TrimSpace(text.substr(start + 3, eol - start - 3)).empty()) {
    out.body = std::string(text);
    return out;
  }
  size_t line = eol + 1;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    std::string_view content =
        text.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
    if (base::TrimSpace(content) == "---") {
      out.has_frontmatter = true;
      // For "---\na: 1\n---\nhi", eol is 3 and line is 9, so this copies 5 bytes from offset 4,
      // "a: 1\n", and the body is "hi".
      out.frontmatter = std::string(text.substr(eol + 1, line - eol - 1));
      out.body = end == std::string_view::npos ? "" : std::string(text.substr(end + 1));
      return out;
    }
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  return base::Fail("frontmatter opened with \"---\" but never closed");
}

base::Status CheckBodyText(std::string_view text, std::string_view body) {
  size_t nul = body.find('\0');
  // The search stops before the first NUL, so a bad byte found here comes first in the body.
  size_t bad = yaml::FirstNonUtf8(body.substr(0, nul));
  if (bad == std::string_view::npos && nul == std::string_view::npos) return {};
  // npos is the largest size_t, so min picks whichever was found. With 20 bytes of text, a 6-byte
  // body and a NUL at its offset 2, at is 16.
  size_t at = text.size() - body.size() + std::min(bad, nul);
  return base::Fail(yaml::LineColumn(yaml::MarkAt(text, at)) + ": " +
                    (text[at] == '\0'
                         ? "the text holds a NUL byte, which a markdown body may not hold"
                         : yaml::NotUtf8(text[at])));
}

}  // namespace kiv::apply
