// Whether the terminal shows a dark background. Styles read the process-wide setting of
// color.h, which starts dark; DetectBackground replaces it with the terminal's own answer.
#ifndef KIV_TERM_BACKGROUND_H_
#define KIV_TERM_BACKGROUND_H_

#include <optional>
#include <string_view>

namespace kiv::term {

// Asks the terminal on standard output for its background colour and stores whether it is dark
// (HSL lightness below one half). Standard output that is no terminal, or a terminal that does
// not answer, leaves the setting dark. Call before drawing starts: it reads from the terminal,
// whose settings come back however the query ends (an ending that unwinds nothing and a signal
// that ends the process included). It reads up to the answer's last byte and none past it, so
// keys typed after the answer stay for the view, or for the shell after an ending. An ending
// first reads the rest of the answer out of the way of the user's line, until half a second
// after the query was written and no longer; keys typed before a late answer are read with it
// and lost, as no byte read can be given back.
void DetectBackground();

// Reads a terminal's answer to the background query ("\x1b]11;rgb:RRRR/GGGG/BBBB" with a BEL
// or ST ending somewhere in `reply`): whether that colour is dark, or empty when no colour is in
// the reply.
std::optional<bool> ParseBackgroundReply(std::string_view reply);

}  // namespace kiv::term

#endif  // KIV_TERM_BACKGROUND_H_
