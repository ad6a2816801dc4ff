// Text helpers of the viewer's rows: wrapping and cutting by display width (escape codes take
// no room), number and duration formats, and the subset of markdown used for agent text.
#ifndef KIV_VIEWER_TIMELINE_FORMAT_H_
#define KIV_VIEWER_TIMELINE_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::viewer::timeline {

// Word-wrapped at `width` (at least 1) keeping the text's own line breaks, rows still too wide
// cut into pieces of the width; trailing line breaks dropped.
std::vector<std::string> WrapLines(std::string_view text, int width);

// `left`, blanks, `right` ending at `width` columns (at least one blank); `left` alone when
// `right` is empty.
std::string Spread(std::string_view left, std::string_view right, int width);

// The text when it is narrower than `n` columns (n at least 1); otherwise what fits in n - 1
// columns and "…".
std::string Clip(std::string_view text, int n);

// `text` without the white space at its ends (the characters of Unicode's White_Space).
std::string_view TrimWhiteSpace(std::string_view text);

// Trimmed, up to its first line break.
std::string FirstLine(std::string_view text);

// The runs of non-white-space joined by single blanks.
std::string OneLine(std::string_view text);

// Under a minute "12.3s"; under an hour "<m><sep><ss>s"; else "<h><sep><mm>m".
std::string FmtDurationSep(int64_t nanos, std::string_view separator);
inline std::string FmtDuration(int64_t nanos) { return FmtDurationSep(nanos, ""); }
// "999", "1.5k", "2.0M".
std::string FmtTokens(int64_t n);
// "↑<input> ↓<output>".
std::string FmtUsage(int64_t input, int64_t output);

// Agent text as rows: fenced code muted and indented, headings, code spans, bold, emphasis and
// links styled; everything else wrapped as typed.
std::vector<std::string> Markdown(std::string_view text, int width);
std::string InlineMarkdown(std::string_view line);

// `text` with `count` copies of `piece` after it.
std::string Repeat(std::string_view piece, int count);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_FORMAT_H_
