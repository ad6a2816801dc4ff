/*
 * Draws the transcript's nodes as rows and joins them into one text. Render keeps the rows of each
 * node in drawn_ and draws again only from the first changed node on, plus earlier nodes that
 * still animate. NodeRows picks the layout by kind; a turn goes through TurnRows and BlockRows
 * down to ToolRows, which takes its body from ToolBody. The after_turn flag passes from node to
 * node, so that turns in a row share one agent header.
 */
#include "viewer/timeline/transcript.h"

#include <algorithm>

#include "term/width.h"
#include "viewer/timeline/event_text.h"
#include "viewer/timeline/format.h"
#include "viewer/timeline/sanitize.h"
#include "viewer/timeline/styles.h"
#include "viewer/timeline/tool_display.h"

namespace kiv::viewer::timeline {
namespace {

using Rows = std::vector<std::string>;

// The gutter takes three columns, so at width 80 text wraps at 76 and tool rows get 74. The floor
// of 10 keeps the wrap width positive on a very narrow terminal.
int TextWidth(const RenderOpts& o) { return std::max(o.width - 4, 10); }
int RowWidth(const RenderOpts& o) { return std::max(o.width - 6, 10); }

// Takes the rows by value, so their strings can be moved and the caller's own are left alone.
void Append(Rows& rows, Rows more) {
  for (std::string& r : more) rows.push_back(std::move(r));
}

Rows Gutter(const Rows& lines, const ViewStyle& style) {
  Rows out;
  for (const std::string& line : lines) out.push_back(" " + style.Render("│") + " " + line);
  return out;
}

// The indent is as wide as the prefix on screen; its byte length would also count the style codes.
// No lines give no rows, not even the prefix.
Rows Hang(const std::string& prefix, const Rows& lines) {
  Rows out;
  std::string blanks(static_cast<size_t>(term::DisplayWidth(prefix)), ' ');
  for (size_t i = 0; i < lines.size(); ++i) out.push_back((i == 0 ? prefix : blanks) + lines[i]);
  return out;
}

// The top and bottom rules end at the same column, width - 3: at width 80 the head and its rule
// fill 77 columns, and so do the blank, the corner and 75 dashes below.
Rows Box(const std::string& title, const Rows& lines, int width, const ViewStyle& style) {
  Rows out{""};
  std::string head = " " + style.Render("┌") + " " + title + " ";
  out.push_back(head + style.Render(Repeat("─", width - term::DisplayWidth(head) - 3)));
  Append(out, Gutter(lines, style));
  out.push_back(" " + style.Render("└" + Repeat("─", width - 5)));
  return out;
}

// An odd rest goes to the right: 5 columns of text in 10 get 2 blanks before and 3 after. Text
// that fills the width or more is returned as it is.
std::string Centre(const std::string& text, int width) {
  int pad = width - term::DisplayWidth(text);
  if (pad <= 0) return text;
  return std::string(static_cast<size_t>(pad / 2), ' ') + text +
         std::string(static_cast<size_t>(pad - pad / 2), ' ');
}

int64_t Nanos(const base::Time& later, const base::Time& earlier) {
  return later.UnixNanos() - earlier.UnixNanos();
}

// Gets rows that are already wrapped. For a command, only a leading "$ " is muted; the rest keeps
// the terminal's own colour.
std::string StyleBodyLine(LineKind kind, const std::string& text) {
  switch (kind) {
    case LineKind::kHeader:
    case LineKind::kNote:
      return kMutedStyle.Render(text);
    case LineKind::kCommand:
      if (text.starts_with("$ ")) return kMutedStyle.Render("$ ") + text.substr(2);
      return text;
    case LineKind::kAdded:
    case LineKind::kAllowed:
      return kGreenStyle.Render(text);
    case LineKind::kRemoved:
    case LineKind::kError:
    case LineKind::kDenied:
      return kRedStyle.Render(text);
    default:
      return text;
  }
}

// Returns the rows without a frame; TurnRows puts the gutter on. Unknown kinds and hidden usage
// give no rows.
Rows BlockRows(const RenderOpts& opts, const Node& node, const Block& block) {
  int t = TextWidth(opts);
  if (block.kind == "text") {
    Rows rows = Markdown(EventText(block.event), t);
    // The cursor mark sits on the last row, so a text that has no rows yet shows none.
    if (block.Streaming() && !rows.empty()) rows.back() += "▍";
    return rows;
  }
  if (block.kind == "thinking") {
    std::string text;
    if (block.Streaming()) {
      text = opts.spinner_frame + " Thinking…";
    } else if (!EventID(node.event).empty()) {
      text =
          "Thought for " +
          std::to_string(Nanos(ProcessedAt(block.event), ProcessedAt(node.event)) / 1'000'000'000) +
          "s";
    } else {
      text = "Thought";
    }
    return {kMutedStyle.Render(text)};
  }
  if (block.kind == "tools") {
    Rows rows;
    for (const ToolCall& call : block.calls) Append(rows, ToolRows(opts, call));
    return rows;
  }
  if (block.kind == "error") {
    std::string label = kErrorBadgeStyle.Render(" Error ") + " ";
    Rows lines;
    // The label " Error " and its blank take 8 columns, so at width 80 the text wraps at 68 and
    // Hang lines up the later rows under it.
    for (const std::string& l : WrapLines(EventText(block.event), t - term::DisplayWidth(label))) {
      lines.push_back(kRedStyle.Render(l));
    }
    return Hang(label, lines);
  }
  if (block.kind == "thread_sent") {
    std::string label = kBlueStyle.Render("→ @" + Name(block.event->ToAgentName().value)) + "  ";
    return Hang(label, WrapLines(EventText(block.event), t - term::DisplayWidth(label)));
  }
  if (block.kind == "request_end") {
    std::optional<Usage> usage = UsageOf(block.event);
    if (!opts.verbose || !usage) return {};
    return {Spread("", kPurpleStyle.Render(FmtUsage(usage->input, usage->output)), RowWidth(opts))};
  }
  return {};
}

Rows TurnRows(bool after_turn, const Node& node, const RenderOpts& opts) {
  Rows rows;
  for (const Block& block : node.blocks) Append(rows, BlockRows(opts, node, block));
  if (node.open && node.blocks.empty()) {
    rows.push_back(opts.spinner_frame + kMutedStyle.Render(" Generating…"));
  }
  // A turn with nothing to show must give no rows at all, since DrawNode reads an empty result as
  // hidden.
  if (rows.empty()) return {};
  Rows out{""};
  // A turn right after another goes on under the header already drawn.
  if (!after_turn) out.push_back(" " + kOrangeStyle.Render("● " + opts.agent));
  Append(out, Gutter(rows, kOrangeStyle));
  return out;
}

}  // namespace

// Must be true for each node drawn with the spinner frame: Render reuses the rows of all others,
// so a case left out here would show a frozen spinner. The cases follow BlockRows, TurnRows,
// ToolRows and the outcome in NodeRows.
bool Animates(const Node& node) {
  if (node.kind == "turn") {
    if (node.open && node.blocks.empty()) return true;
    for (const Block& block : node.blocks) {
      if (block.kind == "thinking" && block.Streaming()) return true;
      for (const ToolCall& call : block.calls) {
        Lifecycle l = call.GetLifecycle();
        if (l == "running" || l == "awaiting_approval") return true;
      }
    }
    return false;
  }
  if (node.kind == "outcome") return !node.outcome_end.has_value();
  return false;
}

Rows ToolRows(const RenderOpts& opts, const ToolCall& call) {
  int r = RowWidth(opts);
  Lifecycle lifecycle = call.GetLifecycle();
  bool awaiting = lifecycle == "awaiting_approval";
  // A call that awaits approval is open even without verbose, so the user sees what is to be
  // decided.
  bool expanded = opts.verbose || awaiting;
  std::string duration;
  // Both events need a processed time, otherwise there is no duration to take.
  if (call.result && IsProcessed(call.use) && IsProcessed(*call.result)) {
    duration =
        kMutedStyle.Render(FmtDuration(Nanos(ProcessedAt(*call.result), ProcessedAt(call.use))));
  }
  std::string status;
  if (lifecycle == "denied") {
    status = Spread(kMutedReverseStyle.Render(" Denied "), duration, 0);
  } else if (lifecycle == "failed") {
    status = Spread(kErrorBadgeStyle.Render(" Error "), duration, 0);
  } else if (lifecycle == "running") {
    status = kMutedStyle.Render(opts.spinner_frame);
    // A zero now means that no clock was given, so just the spinner is shown.
    if (IsProcessed(call.use) && !opts.now.IsZero()) {
      status += " " + kMutedStyle.Render(FmtDuration(Nanos(opts.now, ProcessedAt(call.use))));
    }
  } else if (awaiting) {
    status = kYellowStyle.Render(opts.spinner_frame + " awaiting approval");
  } else {
    status = duration;
  }
  std::string arrow = (awaiting ? kYellowStyle : kMutedStyle).Render(expanded ? "▾" : "▸");
  const ViewStyle& name_style = awaiting ? kYellowBoldStyle : kBoldStyle;
  std::string head = arrow + " " + kMutedStyle.Render(ToolGlyph(ToolKind(call.use))) + " " +
                     name_style.Render(ToolDisplayName(call.use)) + "  ";
  // During approval the payload preview puts the command or path before the description that came
  // with the call.
  std::string preview = awaiting ? ToolPayloadPreview(call.use) : ToolPreview(call.use);
  // The preview gets what head and status leave, less 2 columns: at width 80, a head of 14 and a
  // status of 4 leave 54 of 74.
  preview = kMutedStyle.Render(
      Clip(preview, std::max(1, r - term::DisplayWidth(head) - term::DisplayWidth(status) - 2)));
  Rows rows{Spread(head + preview, status, r)};
  // A collapsed call still shows the first line of its error. The 8 columns taken off are the
  // badge and its blank; an expanded call has the error in its body.
  if (lifecycle == "failed" && !expanded && call.result) {
    rows.push_back(kErrorBadgeStyle.Render(" Error ") + " " +
                   kRedStyle.Render(Clip(FirstLine(EventText(*call.result)), r - 8)));
  }
  if (!expanded) return rows;
  std::vector<Line> body = ToolBody(call);
  // A body that awaits approval is never shortened, so the decision is made on the full input.
  if (!awaiting) body = TruncateDense(body);
  for (const Line& line : body) {
    // Wrapping comes before styling, so each row opens and closes its own colours. The 2 columns
    // are for "│ ".
    for (const std::string& row : WrapLines(line.text, r - 2)) {
      rows.push_back(kMutedStyle.Render("│ ") + StyleBodyLine(line.kind, row));
    }
  }
  return rows;
}

// An empty result hides the node. A leading empty row separates a node from the one above; silent
// and unknown kinds go without it and stay close together.
Rows NodeRows(bool after_turn, const Node& node, const RenderOpts& opts) {
  int w = opts.width;
  int t = TextWidth(opts);
  const std::string& kind = node.kind;
  if (kind == "idle") {
    std::string text =
        "╌╌ Session idle · " + FmtDurationSep(Nanos(node.idle_to, node.idle_from), " ") + " ";
    // With the leading blank added below, the row ends at width - 3, like the rules of Box.
    text += Repeat("╌", w - term::DisplayWidth(text) - 4);
    return {"", " " + kMutedStyle.Render(text)};
  }
  if (kind == "turn") return TurnRows(after_turn, node, opts);
  if (kind == "user") {
    std::string header = " " + kPinkStyle.Render("● User");
    if (node.Queued()) header += " " + kMutedReverseStyle.Render(" queued ");
    Rows rows{"", header};
    Append(rows, Gutter(WrapLines(EventText(node.event), t), kPinkStyle));
    return rows;
  }
  if (kind == "error") {
    std::string type = Sanitize(node.event->node().Get("error").Get("type").String());
    std::string title = kRedStyle.Render("Error") + " " + kErrorBadgeStyle.Render(" " + type + " ");
    return Box(title, WrapLines(EventText(node.event), t - 2), w, kRedStyle);
  }
  if (kind == "silent") {
    if (!opts.verbose) return {};
    // The type and stop reason come from the service: shown safe and on one line.
    std::string text = "· " + Name(EventType(node.event)) + "  " +
                       Name(node.event->StopReason().value.Type().value);
    std::string at = base::FormatTime("15:04:05", ProcessedAt(node.event).Local());
    return {Spread(" " + kMutedStyle.Render(text), kMutedStyle.Render(at), w - 3)};
  }
  if (kind == "outcome") {
    std::string line;
    if (node.outcome_end) {
      const Event& end = *node.outcome_end;
      line = "Grading → " +
             kBoldStyle.Render(Sanitize(end->AsSpanOutcomeEvaluationEnd().Result().value)) + ": " +
             FirstLine(EventText(end));
    } else {
      line = opts.spinner_frame + kMutedStyle.Render(" Grading…");
    }
    return Box(kPurpleStyle.Render("Outcome"), {line}, w, kPurpleStyle);
  }
  if (kind == "terminated" || kind == "rescheduled") {
    return {"", Centre(kMutedStyle.Render("Session " + kind), w)};
  }
  if (kind == "interrupted") return {"", Centre(kMutedReverseStyle.Render(" Interrupted "), w)};
  if (kind == "outcome_defined") {
    Rows lines = WrapLines("Outcome defined — " + EventText(node.event), t - 2);
    std::string rubric = node.event->Rubric().value.Content().value;
    if (opts.verbose && !rubric.empty()) {
      for (const std::string& l : WrapLines(Sanitize(rubric), t - 2)) {
        lines.push_back(kMutedStyle.Render(l));
      }
    }
    return Box(kPurpleStyle.Render("Outcome"), lines, w, kPurpleStyle);
  }
  if (kind == "thread_received") {
    std::string header =
        " " + kBlueStyle.Render("● " + Name(node.event->FromAgentName().value) + " ▸");
    if (node.brief) {
      header +=
          "  " + kMutedStyle.Render("re: “" + Clip(OneLine(EventText(*node.brief)), 60) + "”");
    }
    Rows rows{"", header};
    Append(rows, Gutter(Markdown(EventText(node.event), t), kBlueStyle));
    return rows;
  }
  // Any other kind gets one muted row with its event type and at most 100 columns or so of text.
  return {" " + kMutedStyle.Render("· " + Name(EventType(node.event)) + "  " +
                                   Clip(OneLine(EventText(node.event)), 100))};
}

Transcript::Drawn Transcript::DrawNode(bool after_turn, const Node& node, const RenderOpts& opts) {
  Drawn d;
  d.rows = NodeRows(after_turn, node, opts);
  // A hidden node passes the flag on, so a silent event between two turns does not bring the agent
  // header back.
  d.after_turn = d.rows.empty() ? after_turn : node.kind == "turn";
  d.animating = Animates(node);
  return d;
}

// The caller must give a first_changed no higher than the lowest node that differs from the last
// call, or that node keeps its old rows.
std::pair<std::string, bool> Transcript::Render(const std::vector<Node>& nodes, int first_changed,
                                                const RenderOpts& opts) {
  // Width, verbose and agent can change rows of any node, so all are drawn again. The spinner
  // frame and the time are not compared, because they matter only to animating nodes.
  if (opts.width != opts_.width || opts.verbose != opts_.verbose || opts.agent != opts_.agent) {
    first_changed = 0;
  }
  opts_ = opts;
  // With first_changed 3, 5 nodes drawn and 6 given, 3 are kept and nodes 3 to 5 are drawn new. A
  // negative value counts as 0, and a shorter list drops the surplus.
  size_t keep =
      std::min({static_cast<size_t>(std::max(first_changed, 0)), drawn_.size(), nodes.size()});
  drawn_.resize(keep);
  bool after_turn = false;
  bool animating = false;
  std::string out;
  bool first_row = true;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Past the kept nodes this holds on every pass, since each push_back makes drawn_ one longer.
    if (i == drawn_.size()) {
      drawn_.push_back(DrawNode(after_turn, nodes[i], opts));
    } else if (drawn_[i].animating) {
      drawn_[i] = DrawNode(after_turn, nodes[i], opts);
    }
    for (const std::string& row : drawn_[i].rows) {
      // Newlines go between rows only, so the text does not end in one, and hidden nodes leave no
      // gap.
      if (!first_row) out += '\n';
      out += row;
      first_row = false;
    }
    after_turn = drawn_[i].after_turn;
    animating = animating || drawn_[i].animating;
  }
  // The flag tells the caller whether a new spinner frame would change the text.
  return {out, animating};
}

}  // namespace kiv::viewer::timeline
