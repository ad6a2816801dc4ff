// The interactive explorer's entry point for one value. Until the explorer itself is built, a
// value asked to be explored on a terminal prints as "json" would print it.
#ifndef KIV_CLI_OUTPUT_EXPLORE_H_
#define KIV_CLI_OUTPUT_EXPLORE_H_

#include <string_view>

#include "base/error.h"
#include "json/document.h"

namespace cli::output {

// Runs the explorer on the terminal over `value` under `title`; returns when it ends.
base::Status ExploreJSON(std::string_view title, json::View value);

}  // namespace cli::output

#endif  // KIV_CLI_OUTPUT_EXPLORE_H_
