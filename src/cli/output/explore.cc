#include "cli/output/explore.h"

#include "cli/output/show_json.h"

namespace cli::output {

// Stands in for the explorer, which comes later: the value prints as JSON on the terminal.
base::Status ExploreJSON(std::string_view title, json::View value) {
  ShowJSONOpts opts;
  opts.title = title;
  opts.format = "json";
  return ShowJSON(value, opts);
}

}  // namespace cli::output
