// The rows of the transcript: every node of the fold drawn as styled text, cached per node and
// drawn again only from the first changed node on, for nodes whose look changes with time, and
// for everything when the width, the detail view or the agent's name changes.
#ifndef KIV_VIEWER_TIMELINE_TRANSCRIPT_H_
#define KIV_VIEWER_TIMELINE_TRANSCRIPT_H_

#include <string>
#include <utility>
#include <vector>

#include <kiv/base/time.h>

#include "viewer/timeline/fold.h"

namespace kiv::viewer::timeline {

struct RenderOpts {
  int width = 0;
  bool verbose = false;  // expanded tool calls, usage rows, silent markers, outcome rubrics
  std::string agent;
  std::string spinner_frame;  // already styled
  base::Time now;
};

class Transcript {
 public:
  // The whole transcript (rows joined by line breaks) and whether a drawn node animates.
  std::pair<std::string, bool> Render(const std::vector<Node>& nodes, int first_changed,
                                      const RenderOpts& opts);

 private:
  struct Drawn {
    std::vector<std::string> rows;
    bool after_turn = false;  // the last node that drew rows, this one included, was a turn
    bool animating = false;
  };
  static Drawn DrawNode(bool after_turn, const Node& node, const RenderOpts& opts);

  std::vector<Drawn> drawn_;
  RenderOpts opts_;
};

// Whether the node's rows change with time: an open turn without blocks, a streaming thinking
// block, a running or waiting tool call, an outcome still being graded.
bool Animates(const Node& node);

std::vector<std::string> NodeRows(bool after_turn, const Node& node, const RenderOpts& opts);
std::vector<std::string> ToolRows(const RenderOpts& opts, const ToolCall& call);

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_TRANSCRIPT_H_
