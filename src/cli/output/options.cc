#include "cli/output/options.h"

#include <cctype>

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
    if (f.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < f.size() && same; ++i) {
      same = f[i] == static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace kiv::cli::output
