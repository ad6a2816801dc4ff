#include "yaml/mark.h"

namespace kiv::yaml {

std::string LineColumn(Mark mark) {
  return "line " + std::to_string(mark.line) + ", column " + std::to_string(mark.column);
}

base::Error ErrorAt(Mark mark, std::string_view what) {
  return base::Error("yaml: " + LineColumn(mark) + ": " + std::string(what));
}

}  // namespace kiv::yaml
