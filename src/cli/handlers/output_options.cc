/*
 * Gathers the output flags into one record that borrows the run's environment, so the run must
 * outlive it.
 */
#include "cli/handlers/output_options.h"

#include <string>

namespace kiv::cli::handlers {

output::ShowJSONOpts OutputOptions(const CommandRun& run, std::string_view title, bool read_only) {
  output::ShowJSONOpts opts;
  opts.explicit_format = run.IsSet("format");
  // An explicit --format wins even for a read-only command; an empty one becomes "auto" below.
  opts.format = opts.explicit_format || !read_only ? run.String("format") : "explore";
  if (opts.format.empty()) opts.format = "auto";
  opts.raw_output = run.Bool("raw-output");
  opts.title = std::string(title);
  opts.transform = run.String("transform");
  opts.explorer = run.root().explorer;
  opts.environment = &run.env();
  return opts;
}

}  // namespace kiv::cli::handlers
