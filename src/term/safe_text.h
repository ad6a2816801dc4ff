// Terminal-safe text. Text from the service or from files may hold control characters,
// invisible format characters or broken UTF-8 that would move the cursor, recolour the screen
// or hide what is shown; these become visible escapes, while letters, marks, numbers,
// punctuation, symbols and spaces of every script (emoji included) pass unchanged.
#ifndef KIV_TERM_SAFE_TEXT_H_
#define KIV_TERM_SAFE_TEXT_H_

#include <string>
#include <string_view>

namespace kiv::term {

// For one-line texts (table cells, file names): only U+200C and U+200D pass among the
// characters that are not graphic. Returns `text` itself when nothing needs escaping.
std::string Escape(std::string_view text);

// For multi-line texts: newline and tab pass as well.
std::string Lines(std::string_view text);

// Rewrites a JSON text so that it stays valid JSON whose strings decode to terminal-safe text:
// an escape for ESC becomes one that decodes to the visible characters \x1b. Escapes that decode
// to harmless characters are kept as written.
std::string SafeJSON(std::string_view json_text);

}  // namespace kiv::term

#endif  // KIV_TERM_SAFE_TEXT_H_
