// Column alignment of help text: cells end at a tab, and the cells of one column in a run of
// consecutive lines are padded to the widest of them plus two spaces. A line with fewer cells
// ends the run, so a multi-line usage text splits the alignment of the lines around it.
#ifndef KIV_CLI_PARSER_TABWRITER_H_
#define KIV_CLI_PARSER_TABWRITER_H_

#include <string>

namespace kiv::cli {

std::string AlignColumns(std::string text);

}  // namespace kiv::cli

#endif  // KIV_CLI_PARSER_TABWRITER_H_
