/*
 * Builds the style table on the first call and returns a reference to that same constant object
 * each time, so callers share it. Colour numbers changed here must be changed in the header's
 * field notes too.
 */
#include "cli/output/styles.h"

namespace kiv::cli::output {

const Styles& GetStyles() {
  static const Styles styles = [] {
    Styles s;
    s.title.Bold().Padding(0, 0, 0, 2);
    s.array_border.RoundedBorder("1");
    s.string_border.RoundedBorder("5");
    s.object_border.RoundedBorder("4");
    s.key.Bold().Foreground("2");
    s.pretty_key.Foreground("75").Bold(false);
    s.string_value.Foreground("113");
    s.number.Foreground("215");
    s.boolean.Foreground("207");
    s.null_value.Foreground("245").Italic();
    s.index.Foreground("242");
    s.box.RoundedBorder("63").Padding(0, 1, 0, 1);
    return s;
  }();
  return styles;
}

}  // namespace kiv::cli::output
