// The styles that the pretty renderer and the explorer draw with. Colours are numbers of the
// 256-colour palette; what reaches the screen follows the process-wide colour profile.
#ifndef KIV_CLI_OUTPUT_STYLES_H_
#define KIV_CLI_OUTPUT_STYLES_H_

#include "term/style.h"

namespace kiv::cli::output {

struct Styles {
  term::Style title;          // bold, two blank cells on the left
  term::Style array_border;   // rounded, "1"
  term::Style string_border;  // rounded, "5"
  term::Style object_border;  // rounded, "4"
  term::Style key;            // bold, "2": keys in navigation paths
  term::Style pretty_key;     // "75", not bold
  term::Style string_value;   // "113"
  term::Style number;         // "215"
  term::Style boolean;        // "207"
  term::Style null_value;     // "245", italic
  term::Style index;          // "242"
  term::Style box;            // rounded, "63", one blank cell left and right
};

const Styles& GetStyles();

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_STYLES_H_
