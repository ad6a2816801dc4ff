#include "cli/explore/key_map.h"

namespace kiv::cli::explore {

std::vector<const term::Binding*> KeyMap::ShortHelp() const {
  return {&quit, &up, &down, &back, &enter, &print_value, &raw};
}

std::vector<std::vector<const term::Binding*>> KeyMap::FullHelp() const { return {ShortHelp()}; }

const KeyMap& Keys() {
  static const KeyMap keys = {
      .up = {{"up", "k"}, "↑/k", "up"},
      .down = {{"down", "j"}, "↓/j", "down"},
      // "enter" is one of the quit keys; only "right" and "l" open a row.
      .enter = {{"right", "l"}, "→/l", "expand"},
      .back = {{"left", "h", "backspace"}, "←/h", "go back"},
      .print_value = {{"p"}, "p", "print and exit"},
      .raw = {{"r"}, "r", "toggle raw JSON"},
      .quit = {{"q", "esc", "ctrl+c", "enter"}, "q/enter", "quit"},
  };
  return keys;
}

}  // namespace kiv::cli::explore
