/*
 * Matches key presses against enabled bindings and builds the help line from such bindings,
 * measuring each styled item before appending it.
 */
#include "term/help.h"

#include <algorithm>

#include "term/color.h"
#include "term/style.h"
#include "term/width.h"

namespace kiv::term {
namespace {

// Muted greys: the help line should not compete with the content above it.
struct HelpStyles {
  Style key, text, separator;
};

HelpStyles CurrentStyles() {
  HelpStyles s;
  bool dark = HasDarkBackground();
  s.key.Foreground(dark ? "241" : "246");
  s.text.Foreground(dark ? "239" : "250");
  s.separator.Foreground(dark ? "237" : "253");
  return s;
}

}  // namespace

bool Binding::Matches(const KeyMsg& key) const {
  return enabled && std::find(keys.begin(), keys.end(), key.key) != keys.end();
}

std::string Help::ShortHelpView(const std::vector<const Binding*>& bindings) const {
  HelpStyles styles = CurrentStyles();
  std::string out;
  int used = 0;
  for (const Binding* b : bindings) {
    if (!b->enabled) continue;
    std::string item;
    // The separator is part of the item it precedes, so the fit test counts its columns too.
    if (used > 0) item += styles.separator.Render(" • ");
    item += styles.key.Render(b->help_key) + " " + styles.text.Render(b->help_text);
    int w = DisplayWidth(item);
    // At one column per character, width 14 holds "q quit" (6) but not " • ? help" (9 more), so
    // the tail brings it to 8; at width 7 even the tail is left out.
    if (width_ > 0 && used + w > width_) {
      std::string tail = " " + styles.separator.Render("…");
      if (used + DisplayWidth(tail) <= width_) out += tail;
      break;
    }
    out += item;
    used += w;
  }
  return out;
}

}  // namespace kiv::term
