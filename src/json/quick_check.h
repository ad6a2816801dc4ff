// A fast acceptance test for JSON text, run before the byte-at-a-time Scanner: most replies are
// valid, and the Scanner's per-byte states cost several times more than reading the grammar
// directly. Internal to the json module.
#ifndef KIV_JSON_QUICK_CHECK_H_
#define KIV_JSON_QUICK_CHECK_H_

#include <string_view>
#include <vector>

#include <kiv/json/document.h>

namespace kiv::json::internal {

// True only for text the Scanner accepts as well. False for any fault, and also for nesting
// deeper than this check follows; the caller then runs the Scanner, which names the fault.
bool QuickValid(std::string_view src);

// As QuickValid, writing in the same pass the slots Document::Parse would give `src` into
// `nodes`, which starts empty. When false, `nodes` holds no usable index.
bool QuickValidIndexed(std::string_view src, std::vector<Node>& nodes);

// The lenient indexer that Document::Parse falls back to for text the quick check refuses,
// appending to `nodes`; open to tests, which hold the two indexers to the same slots.
void IndexLeniently(std::string_view src, std::vector<Node>& nodes);

}  // namespace kiv::json::internal

#endif  // KIV_JSON_QUICK_CHECK_H_
