/*
 * Joins the format names into one text and checks a name against them, both from the same table,
 * so they cannot disagree.
 */
#include "cli/output/options.h"

#include <cctype>

#include <kiv/base/ascii.h>

namespace kiv::cli::output {

std::string JoinedOutputFormats() {
  std::string out;
  for (std::string_view f : kOutputFormats) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

bool IsOutputFormat(std::string_view name) {
  for (std::string_view f : kOutputFormats) {
    if (base::EqualFold(f, name)) return true;
  }
  return false;
}

}  // namespace kiv::cli::output
