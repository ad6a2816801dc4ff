// How deep the flow collections ([...] and {...}) of a YAML text nest, found before the parser
// runs. The parser holds every token of a flow collection in memory until it knows whether the
// collection is a mapping key, which for a long run of "[" is hundreds of bytes per byte of
// text before its first event; this scan refuses such a text in one pass, with no memory of its
// own to speak of.
#ifndef KIV_YAML_FLOW_DEPTH_H_
#define KIV_YAML_FLOW_DEPTH_H_

#include <string_view>

#include <kiv/base/error.h>

#include "yaml/events.h"

namespace kiv::yaml {

// "yaml: line L, column C: the document nests deeper than <max> levels".
base::Error NestsTooDeep(Mark mark, int max);

// Fails with "yaml: line L, column C: the document nests deeper than <max> levels" at the
// bracket or brace that opens flow level max+1. Brackets in comments, quoted, plain and block
// scalars do not count, so a valid document that nests no deeper than `max` always passes; one
// that the scan cannot read as this one does may pass, and is left to the parser.
base::Status CheckFlowDepth(std::string_view utf8, int max);

}  // namespace kiv::yaml

#endif  // KIV_YAML_FLOW_DEPTH_H_
