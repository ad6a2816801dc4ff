// Helpers of the viewer tests: events from JSON text and a one-line picture of a fold.
#ifndef KIV_TESTS_VIEWER_VIEWER_FIXTURE_H_
#define KIV_TESTS_VIEWER_VIEWER_FIXTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "viewer/timeline/event.h"
#include "viewer/timeline/fold.h"

namespace kiv::viewer::timeline::testing {

inline Event E(std::string_view json) { return Event(std::string(json)); }

// "2024-01-01T10:00:<s>Z" as text, for processed_at values.
inline std::string At(int seconds) {
  char buf[48];
  (void)std::snprintf(buf, sizeof buf, "2024-01-01T10:%02d:%02d.000Z", seconds / 60, seconds % 60);
  return buf;
}

// Nodes as "kind" or "turn[block,tools:n,...]", queued user nodes marked with "*", joined by
// blanks.
inline std::string Picture(const Fold& fold) {
  std::string out;
  for (const Node& node : fold.Nodes()) {
    if (!out.empty()) out += ' ';
    out += node.kind;
    if (node.Queued()) out += '*';
    if (node.kind != "turn") continue;
    out += '[';
    for (size_t i = 0; i < node.blocks.size(); ++i) {
      if (i > 0) out += ',';
      out += node.blocks[i].kind;
      if (node.blocks[i].kind == "tools") out += ":" + std::to_string(node.blocks[i].calls.size());
    }
    out += ']';
  }
  return out;
}

}  // namespace kiv::viewer::timeline::testing

#endif  // KIV_TESTS_VIEWER_VIEWER_FIXTURE_H_
