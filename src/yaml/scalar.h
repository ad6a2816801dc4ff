// What a plain YAML scalar (one not quoted, and not tagged as text) stands for, under the two
// sets of rules this program reads YAML with. Both take the same words for booleans, infinity
// and not-a-number, and the same whole numbers: an optional sign, then decimal digits, or
// hexadecimal after "0x", octal after "0o", binary after "0b" (either case), with underscores
// between digits and right after a prefix. They differ where stored files and flag values have
// always differed:
//   kFlagValue    flag values and piped data: a leading "0" before more digits means octal
//                 ("010" is 8, "09" a text), and a decimal needs exactly one "." ("1e3" is a
//                 text); underscores may stand between its digits.
//   kDeclaration  declaration files, in YAML 1.2's core schema: a leading "0" is still decimal
//                 ("010" is 10), and an exponent alone makes a float ("1e3" is 1000).
#ifndef KIV_YAML_SCALAR_H_
#define KIV_YAML_SCALAR_H_

#include <string_view>

#include <kiv/json/value.h>

#include "yaml/events.h"

namespace kiv::yaml {

enum class PlainRules { kFlagValue, kDeclaration };

// The value of a plain scalar that is not a null word (those the caller decides): a boolean, a
// number, or else the text itself. A whole number is exact from -2^63 to 2^64-1, the nearest
// double beyond that, and never a text.
json::Value ResolvePlain(std::string_view text, PlainRules rules);

// The value of a scalar event that resolves (Event::resolve) and is not a null word: a number of
// a JSON text by the declaration rules, which read every form of a JSON number as one, and any
// other scalar by `rules`.
json::Value ResolveScalar(const Event& scalar, PlainRules rules);

}  // namespace kiv::yaml

#endif  // KIV_YAML_SCALAR_H_
