// Quoted text in the exact spellings of the Go original: quoted strings (%q) and lists of
// strings (%v). Messages of the system embed these, so they must match byte for byte.
#ifndef KIV_BASE_QUOTE_H_
#define KIV_BASE_QUOTE_H_

#include <span>
#include <string>
#include <string_view>

namespace kiv::base {

// A double-quoted literal with Go's escapes (%q): \a \b \f \n \r \t \v, \" and \\, \xNN for
// each byte that is not valid UTF-8 and for ASCII controls, \uNNNN or \UNNNNNNNN for other
// runes that are not printable; printable runes are kept as they are.
std::string Quote(std::string_view text);

// A list of strings as %v prints it: "[a b c]", "[]" when empty.
std::string FormatList(std::span<const std::string> items);
std::string FormatList(std::span<const std::string_view> items);

// A value quoted as Go's time package does in its errors: controls and every byte of a
// non-ASCII rune as \xNN, with \" and \\.
std::string QuoteForTimeError(std::string_view text);

}  // namespace kiv::base

#endif  // KIV_BASE_QUOTE_H_
