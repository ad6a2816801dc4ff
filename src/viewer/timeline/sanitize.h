// The two filters every text from a session passes before it reaches the terminal. Sanitize
// removes what could act on the terminal (escape sequences, control characters, bidirectional
// controls); ShowHidden makes invisible characters visible as escapes where the exact characters
// matter (tool names, tool inputs, titles), so that a later Sanitize finds nothing to remove.
#ifndef KIV_VIEWER_TIMELINE_SANITIZE_H_
#define KIV_VIEWER_TIMELINE_SANITIZE_H_

#include <string>
#include <string_view>

namespace kiv::viewer::timeline {

// Drops ESC with the sequence it starts, every control character but newline and tab, DEL, the
// C1 controls (also as stray bytes), and the bidirectional embeddings, overrides and isolates.
// Everything else is copied byte for byte.
std::string Sanitize(std::string_view text);

// Replaces every control, format, line or paragraph separator, variation selector and default
// ignorable character (newline and tab excepted) by its escape ("\r", "\x1b", "\u200b",
// "\U000e0001"), and a stray byte 0x80 to 0x9F by "\x85"-style text.
std::string ShowHidden(std::string_view text);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_SANITIZE_H_
