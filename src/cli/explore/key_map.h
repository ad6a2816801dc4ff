// The explorer's keys and the help line that lists them.
#ifndef KIV_CLI_EXPLORE_KEY_MAP_H_
#define KIV_CLI_EXPLORE_KEY_MAP_H_

#include <vector>

#include "term/help.h"

namespace kiv::cli::explore {

struct KeyMap {
  term::Binding up;
  term::Binding down;
  term::Binding enter;
  term::Binding back;
  term::Binding print_value;
  term::Binding raw;
  term::Binding quit;

  // Quit, Up, Down, Back, Enter, PrintValue, Raw.
  std::vector<const term::Binding*> ShortHelp() const;
  // The same bindings as one column.
  std::vector<std::vector<const term::Binding*>> FullHelp() const;
};

const KeyMap& Keys();

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_KEY_MAP_H_
