/*
 * Builds the rows around the transcript as styled strings, with no state kept between calls.
 * StatusLine gets its state word and colour from StateWordOf and pads the gap itself, so that the
 * bar's background has no hole. HintLine and MetaLine leave the placing of left and right parts to
 * Spread, at one column less than the width. Space is measured with term::DisplayWidth, since the
 * styled strings hold more bytes than the columns they fill.
 */
#include "viewer/timeline/screen_lines.h"

#include <algorithm>

#include <kiv/json/utf8.h>

#include "term/width.h"
#include "viewer/timeline/format.h"
#include "viewer/timeline/sanitize.h"
#include "viewer/timeline/styles.h"

namespace kiv::viewer::timeline {
namespace {

struct StateWord {
  std::string text;
  ViewStyle style;
};

// The order of the tests decides. "running" beats every stop reason, and a stop reason beats
// "idle": state "idle" with "requires_action" and no pending call gives "○ waiting on tool
// result", not "○ idle". An empty state that matches nothing gives "…".
StateWord StateWordOf(std::string_view frame, std::string_view state, std::string_view stop_reason,
                      bool pending) {
  if (state == "running") return {std::string(frame) + " running", kOrangeStyle};
  if (stop_reason == "requires_action" && pending) {
    return {"! awaiting approval", kYellowBoldStyle};
  }
  if (stop_reason == "requires_action") return {"○ waiting on tool result", kMutedStyle};
  if (stop_reason == "retries_exhausted") return {"! retries exhausted", kRedStyle};
  if (state == "idle") return {"○ idle", kMutedStyle};
  if (state == "rescheduling") return {"◌ rescheduling", kMutedStyle};
  // A state the viewer does not know comes from the service as it is: shown safe, on one line.
  if (!state.empty()) return {"■ " + OneLine(Sanitize(state)), kPlainStyle};
  return {"…", kMutedStyle};
}

}  // namespace

std::string StatusLine(std::string_view title, std::string_view agent, std::string_view label,
                       const std::optional<Usage>& usage, std::string_view frame,
                       std::string_view state, std::string_view stop_reason,
                       const std::vector<ToolCall>& pending, int width) {
  StateWord word = StateWordOf(frame, state, stop_reason, !pending.empty());
  // Each piece, blanks and separators included, is rendered with OnStatusBar, because each Render
  // sets its own background.
  std::string sep = kMutedStyle.OnStatusBar().Render(" · ");
  std::string pad = kPlainStyle.OnStatusBar().Render(" ");
  // The title gets at most half the width, 40 of 80 columns, so a long one leaves room for the
  // agent and the state. The floor of 1 keeps the limit positive on tiny widths.
  std::string left = pad + kBoldStyle.OnStatusBar().Render(Clip(title, std::max(1, width / 2))) +
                     sep + kOrangeStyle.OnStatusBar().Render(agent) + sep +
                     word.style.OnStatusBar().Render(word.text);
  std::string right = (label == "live" ? kGreenStyle : kYellowStyle).OnStatusBar().Render(label);
  if (usage)
    right += sep + kPurpleStyle.OnStatusBar().Render(FmtUsage(usage->input, usage->output));
  right += pad;
  // With width 80, a left part of 41 columns and a right part of 19, the fill is 20 blanks. At
  // least one blank stays, so std::string never gets a negative count.
  int fill = std::max(1, width - term::DisplayWidth(left) - term::DisplayWidth(right));
  return left + kPlainStyle.OnStatusBar().Render(std::string(fill, ' ')) + right;
}

std::string HintLine(Mode mode, bool verbose, bool running, std::string_view flash, int width) {
  std::string detail =
      verbose ? kBoldStyle.Render("Ctrl-O detail: on") : kMutedStyle.Render("Ctrl-O detail");
  // Below 100 columns the scroll keys are left out, to keep the row short.
  std::string scroll = width >= 100 ? "PgUp/PgDn scroll · " : "";
  std::string hint;
  switch (mode) {
    case Mode::kApproval:
      hint =
          kMutedStyle.Render("↑/↓ select · Enter confirm · y allow · n deny · m deny with reason");
      break;
    case Mode::kDenyReason:
      hint = kMutedStyle.Render("Enter deny with this reason · Esc back to options");
      break;
    case Mode::kClosed:
      hint = kMutedStyle.Render("Session closed · " + scroll) + detail;
      break;
    case Mode::kCompose:
      hint = kMutedStyle.Render("Enter send · Alt-Enter newline · " +
                                std::string(running ? "Esc interrupt · " : "") + scroll) +
             detail;
      break;
  }
  // The flash replaces the keys in every mode; "Ctrl-C detach" stays on the right.
  if (!flash.empty()) hint = kRedStyle.Render(flash);
  return Spread("   " + hint, kMutedStyle.Render("Ctrl-C detach"), width - 1);
}

std::string MetaLine(std::string_view session_id, std::string_view link, int width) {
  std::string left = "   " + kMutedStyle.Render(session_id);
  // Three columns are held back from the link. With fewer than 12 left, the id stands alone.
  int room = width - term::DisplayWidth(left) - 3;
  if (link.empty() || room < 12) return left;
  std::string shown(link);
  int link_width = term::DisplayWidth(link);
  if (link_width > room) {
    // Drop characters from the front, one column each, so the link ends at the room's edge.
    size_t drop = static_cast<size_t>(link_width) - static_cast<size_t>(room) + 1;
    // The one extra character dropped makes room for "…". A link of 60 columns in a room of 44
    // loses 17 characters, and the 43 left plus the mark fill 44. Stepping by decoded width keeps
    // multi-byte characters whole.
    size_t at = 0;
    for (size_t n = 0; n < drop && at < link.size(); ++n) {
      at += json::DecodeRune(link.substr(at)).width;
    }
    shown = "…" + std::string(link.substr(at));
  }
  return Spread(left, kMutedStyle.Render(shown), width - 1);
}

}  // namespace kiv::viewer::timeline
