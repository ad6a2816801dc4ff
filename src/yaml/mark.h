// Where a position of a YAML text stands, counted from 1 as the parser counts, and the one form
// of every error at such a place: "yaml: line L, column C: what is wrong".
#ifndef KIV_YAML_MARK_H_
#define KIV_YAML_MARK_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::yaml {

struct Mark {
  int line = 1;
  int column = 1;
};

// "line L, column C".
std::string LineColumn(Mark mark);

// "yaml: line L, column C: <what>".
base::Error ErrorAt(Mark mark, std::string_view what);

}  // namespace kiv::yaml

#endif  // KIV_YAML_MARK_H_
