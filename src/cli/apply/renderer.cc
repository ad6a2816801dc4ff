/*
 * Turns plans, apply progress, results and questions into terminal text. Write hands text to `out`
 * and, when a viewport is set, counts the rows used, so that Rewind can erase a plan before it is
 * drawn again. RenderPlan resets that count and sets the width of the name column, which the rows
 * of BeginApply and Applied reuse, so it belongs before them. Expanded changes pass from Detail
 * through the mutually recursive diff methods down to Leaf, ValueText and TextChange. Keys and
 * values are escaped before they are painted, because escaping afterwards would destroy the
 * control sequences that Paint adds.
 */
#include "cli/apply/renderer.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include <kiv/base/ascii.h>
#include <kiv/base/float_format.h>
#include <kiv/base/lexical_path.h>
#include <kiv/json/writer.h>

#include "apply/canonical.h"
#include "apply/word_diff.h"
#include "term/safe_text.h"
#include "term/style.h"
#include "term/width.h"
#include "term/wrap_styled.h"

namespace kiv::cli::apply_cmd {
namespace {

using json::Value;
using ::kiv::apply::Change;
using ::kiv::apply::Diff;
using ::kiv::apply::DiffKind;

// The table is indexed by StyleName without a bounds check, so its order and length must follow
// that enum. It is built once, on the first call, and the returned reference stays valid.
const term::Style& StyleOf(int name) {
  static const term::Style kStyles[] = {
      term::Style().Bold().Foreground("#D97757"),
      term::Style().Foreground("#999999"),
      term::Style().Foreground("#4EBA65"),
      term::Style().Foreground("#FFC107"),
      term::Style().Foreground("#FF6B80"),
      term::Style().Foreground("#999999"),
      term::Style().Bold(),
      term::Style().Background("#225C2B").Foreground("#E9FBEC"),
      term::Style().Background("#7A2936").Foreground("#FDECEF").Strikethrough(),
  };
  return kStyles[name];
}

// Counts bytes, the same measure RenderPlan and Untracked use for their widths. Longer text is
// returned whole, never cut.
std::string PadTo(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string Quote(std::string_view text) {
  std::string out;
  json::AppendString(out, text, true);
  return out;
}

// Moves `at` back to the start of a UTF-8 character.
size_t CharStart(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string Escape(std::string_view text) { return term::Escape(text); }
std::string EscapeLines(std::string_view text) { return term::Lines(text); }

// Shows a path below the working directory relative to it: from /w, "/w/a/x.lock" becomes
// "./a/x.lock", and /w itself becomes "./". When the relative form starts with "..", or the
// working directory cannot be read, the path is shown as given.
std::string DisplayPath(const std::string& path) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) != nullptr) {
    base::Result<std::string> rel = base::path::Rel(buf, path);
    if (rel && !rel->starts_with("..")) return *rel == "." ? "./" : "./" + Escape(*rel);
  }
  return Escape(path);
}

// Without colour the text comes back bare, so whatever a style conveys must also show in a glyph
// or a word. Escaping is left to the caller.
std::string Renderer::Paint(StyleName style, std::string_view text) const {
  if (!color) return std::string(text);
  return StyleOf(style).Render(text);
}

void Renderer::Write(std::string_view text) {
  if (viewport) {
    int width = viewport().first;
    size_t start = 0;
    // The bound includes text.size(), so text ending in a line feed gets one last empty piece and
    // leaves col_ at 0.
    while (start <= text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view piece = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
      int w = term::DisplayWidth(piece);
      col_ += w;
      // A width of 0 means the size is unknown; then only line feeds count as rows.
      if (width > 0 && w > 0) {
        // Adds the rows the terminal wraps by itself. At width 80, a piece of 170 columns adds two
        // rows and leaves col_ at 10. A line of exactly 80 adds none, as the comparison is strict.
        while (col_ > width) {
          ++rows_;
          col_ -= width;
        }
      }
      if (nl == std::string_view::npos) break;
      ++rows_;
      col_ = 0;
      start = nl + 1;
    }
    // Rewind refuses to act until something has been counted.
    counting_ = true;
  }
  if (out) out(text);
}

void Renderer::Heading(std::string_view title, std::string_view detail) {
  std::string line = Paint(kTitle, title);
  if (!detail.empty()) line += "  " + Paint(kDim, detail);
  Line(line);
}

// Wraps the id in an OSC 8 terminal hyperlink when colour is on and `link` gives an address. The
// link function receives the raw id, while the visible text is the escaped one.
std::string Renderer::Id(const ::kiv::apply::Kind& kind, const std::string& id) const {
  std::string text = Paint(kDim, Escape(id));
  if (color && link && !id.empty()) {
    std::string address = link(kind, id);
    // The second sequence, with an empty address, closes the link; without it the text that
    // follows would be clickable too.
    if (!address.empty()) text = "\x1b]8;;" + address + "\x1b\\" + text + "\x1b]8;;\x1b\\";
  }
  return text;
}

// Prints `text` behind `first` and starts continuation lines with `rest`. Both prefixes may be
// painted, so they are measured by display width and not by size.
void Renderer::WrapLine(const std::string& first, const std::string& rest,
                        const std::string& text) {
  int width = viewport ? viewport().first : 0;
  int rest_width = term::DisplayWidth(rest);
  // With an unknown width, or fewer than 24 columns beside the continuation prefix, wrapping here
  // is skipped and the terminal breaks the line itself.
  if (width <= 0 || width - rest_width < 24) {
    Line(first + text);
    return;
  }
  // One column stays free at the right edge. At width 80, with prefixes of 10 and 4 columns, the
  // first line holds 69 columns and the others 75.
  std::vector<std::string> lines =
      term::WrapStyled(text, width - term::DisplayWidth(first) - 1, width - rest_width - 1);
  for (size_t n = 0; n < lines.size(); ++n) Line((n == 0 ? first : rest) + lines[n]);
}

// The "± " takes the two columns that Row gives to its glyph and space, which puts "Name" above
// the keys.
void Renderer::ColumnHeader(std::string_view title) {
  Line(Paint(kLabel, "± " + PadTo("Name", name_cols_) + "  " + std::string(title)));
}

void Renderer::Row(std::string_view glyph, StyleName glyph_style, const std::string& key,
                   std::string_view action, StyleName action_style, const std::string& info) {
  std::string name = PadTo(Escape(key), name_cols_);
  // A missing glyph still fills its column, so unchanged rows stay aligned.
  std::string g = glyph.empty() ? " " : Paint(glyph_style, glyph);
  // Padding comes before painting, as PadTo would count the bytes of the colour codes. Nine is the
  // length of "unchanged".
  std::string line = g + " " + name + "  " + Paint(action_style, PadTo(std::string(action), 9));
  if (!info.empty()) line += "  " + info;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  Line(line);
}

// Summarises the top level of an object diff by field name. Six fields show as four names and "+2
// more"; a null diff or one of another kind gives "".
std::string Renderer::DiffHint(const Diff* diff) const {
  if (diff == nullptr || diff->kind != DiffKind::kObject) return "";
  std::vector<std::string> items;
  int n = 0;
  for (const auto& [name, sub] : diff->fields) {
    if (n++ == 4) break;
    if (sub->kind == DiffKind::kAdded) {
      items.push_back(Paint(kAdd, "+" + Escape(name)));
    } else if (sub->kind == DiffKind::kRemoved) {
      items.push_back(Paint(kRemove, "-" + Escape(name)));
    } else {
      // Every kind other than added or removed is marked as a change, nested objects and lists
      // included.
      items.push_back(Paint(kChange, "~" + Escape(name)));
    }
  }
  if (diff->fields.size() > 4) {
    items.push_back(Paint(kDim, "+" + std::to_string(diff->fields.size() - 4) + " more"));
  }
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) joined += (i ? " " : "") + items[i];
  return Paint(kDim, "[") + joined + Paint(kDim, "]");
}

void Renderer::PlanRow(const Change& change) {
  // A change without a lockfile entry has no id to show yet.
  std::string id = change.entry ? Id(change.kind, change.entry->id) : "";
  if (change.action == ::kiv::apply::kActionNoChange) {
    Row("", kDim, change.key, "unchanged", kDim, id);
    return;
  }
  std::string glyph;
  StyleName style = kDim;
  if (change.action == ::kiv::apply::kActionCreate) glyph = "+", style = kAdd;
  if (change.action == ::kiv::apply::kActionUpdate) glyph = "~", style = kChange;
  if (change.action == ::kiv::apply::kActionDestroy) glyph = "-", style = kRemove;
  StyleName action_style = style;
  StyleName glyph_style = style;
  // Blocking replaces only the glyph; the action word keeps its own colour, so the row still says
  // what was intended.
  if (change.blocked) glyph = "✗", glyph_style = kRemove;
  if (change.action == ::kiv::apply::kActionCreate) {
    Row(glyph, glyph_style, change.key, "create", action_style, "");
  } else if (change.action == ::kiv::apply::kActionUpdate) {
    std::vector<std::string> parts;
    // In the expanded view the full diff follows below the row, so the id takes the place of the
    // short hint.
    if (expanded) {
      parts.push_back(id);
    } else if (std::string hint = DiffHint(change.diff.get()); !hint.empty()) {
      parts.push_back(hint);
    }
    if (change.drift) parts.push_back(Paint(kChange, "! edited outside this config"));
    std::string info;
    for (size_t i = 0; i < parts.size(); ++i) info += (i ? "  " : "") + parts[i];
    Row(glyph, glyph_style, change.key, "update", action_style, info);
  } else if (change.action == ::kiv::apply::kActionDestroy) {
    Row(glyph, glyph_style, change.key, change.rules.destroy.verb, action_style, id);
  }
}

// `counts` holds created, updated, removed and unchanged in that order; the labels cover the first
// three. Zeros are left out, so {2, 0, 1, 5} with the plan's labels reads "+ 2 to create · - 1 to
// remove · 5 unchanged", and all zeros read "none".
void Renderer::Summary(const char* const labels[3], const std::array<int, 4>& counts) {
  static const char* const kGlyphs[] = {"+", "~", "-"};
  static const StyleName kStyles3[] = {kAdd, kChange, kRemove};
  std::vector<std::string> items;
  for (int i = 0; i < 3; ++i) {
    if (counts[i] > 0) {
      items.push_back(Paint(kStyles3[i], std::string(kGlyphs[i]) + " " + std::to_string(counts[i]) +
                                             " " + labels[i]));
    }
  }
  if (counts[3] > 0) items.push_back(Paint(kDim, std::to_string(counts[3]) + " unchanged"));
  if (items.empty()) items.push_back(Paint(kDim, "none"));
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) joined += (i ? Paint(kDim, " · ") : "") + items[i];
  Blank();
  Line(Paint(kLabel, "Resources") + "  " + joined);
}

// Has to agree with Detail about what expanding would show. A removal has only its reasons to
// print, so it counts only when there are some.
bool Renderer::HasDetails(const ::kiv::apply::Plan& plan) const {
  for (const auto& c : plan.changes) {
    if (c->action == ::kiv::apply::kActionCreate || c->action == ::kiv::apply::kActionUpdate)
      return true;
    if (c->action == ::kiv::apply::kActionDestroy && !c->reasons.empty()) return true;
  }
  return false;
}

void Renderer::RenderPlan(const ::kiv::apply::Plan& plan) {
  // Counting restarts here so that a later Rewind goes back to the start of this plan and not
  // further.
  rows_ = 0;
  col_ = 0;
  // Four is the length of the header word "Name", the least the column may hold.
  name_cols_ = 4;
  auto listed = [&](const Change& c) {
    return c.action != ::kiv::apply::kActionNoChange || verbose;
  };
  for (const auto& c : plan.changes) {
    // Measures the escaped key, since that is the form Row prints, and only for listed rows, so a
    // hidden key does not widen the column.
    if (listed(*c)) name_cols_ = std::max<int>(name_cols_, Escape(c->key).size());
  }
  // A key beyond 56 bytes pushes out only its own row instead of widening all of them.
  name_cols_ = std::min(name_cols_, 56);
  Heading("Preview", DisplayPath(plan.lockfile_path) + (plan.lockfile_existed ? "" : " (new)"));
  for (const std::string& w : plan.warnings) Line(Paint(kChange, "warning: ") + Escape(w));
  Blank();
  bool any = false, details = false;
  for (const auto& c : plan.changes) {
    if (!listed(*c)) continue;
    if (!any) {
      ColumnHeader("Plan");
    } else if (details) {
      // The blank line is written before the next row rather than after the details, so none is
      // left over after the last change.
      Blank();
    }
    any = true;
    PlanRow(*c);
    // Detail prints as it is evaluated; the short circuit keeps it from running in the collapsed
    // view.
    details = expanded && Detail(*c, "    ");
  }
  if (!any) Line(Paint(kDim, "Everything is up to date."));
  static const char* const kLabels[] = {"to create", "to update", "to remove"};
  Summary(kLabels, plan.Counts());
  std::vector<const Change*> blocked = plan.Blocked();
  if (!blocked.empty()) {
    Blank();
    Line(Paint(kRemove, "This plan cannot be applied:"));
    for (const Change* c : blocked) {
      Line(Paint(kRemove, "✗ ") + Paint(kStrong, Escape(c->key)));
      std::string text = EscapeLines(c->blocked->message());
      std::string indented;
      // Adds the indent after each line feed so that the later lines of a message stay under its
      // first.
      for (char ch : text) indented += ch == '\n' ? std::string("\n    ") : std::string(1, ch);
      Line("    " + indented);
    }
  }
}

// Moves the cursor up to where counting began and clears from there. False means nothing was
// erased and the counters are unchanged, so the caller has to draw below instead.
bool Renderer::Rewind(int extra_rows) {
  // Cursor movement needs the same escape sequences as colour, so plain output is never rewound.
  if (!counting_ || !viewport || !color) return false;
  int height = viewport().second;
  if (height <= 0) return false;
  // A line left open, such as the prompt, counts as one more row. With rows_ at 12, col_ at 30 and
  // no extra rows, the cursor moves up 13.
  int n = extra_rows + rows_ + (col_ > 0 ? 1 : 0);
  // The cursor cannot reach rows that have scrolled off the top, so a plan as tall as the screen
  // is left in place.
  if (n >= height) return false;
  // Goes straight to `out`, because Write would count the control sequence as output.
  if (out) out("\r\x1b[" + std::to_string(n) + "A\x1b[J");
  rows_ = 0;
  col_ = 0;
  return true;
}

// Keeps name_cols_ as RenderPlan left it, so the status rows line up like the preview.
void Renderer::BeginApply(const ::kiv::apply::Plan& plan) {
  Blank();
  Heading("Apply", DisplayPath(plan.lockfile_path));
  Blank();
  ColumnHeader("Status");
}

// A null `error` means success. Failures are printed whatever the action, while a successful
// no-change row appears only in verbose mode.
void Renderer::Applied(const Change& change, const std::string& id, const std::string& verb,
                       const base::Error* error) {
  std::string id_text = Id(change.kind, id);
  if (error != nullptr) {
    Row("✗", kRemove, change.key, verb, kRemove, id_text);
    if (std::string hint = ::kiv::apply::Hint(*error); !hint.empty()) {
      // The second prefix is deeper than the first, which sets the wrapped lines of a hint apart
      // from the next row.
      WrapLine("    " + Paint(kChange, "hint: "), "        ", Escape(hint));
    }
    return;
  }
  if (change.action != ::kiv::apply::kActionNoChange) {
    std::string glyph = change.action == ::kiv::apply::kActionCreate   ? "+"
                        : change.action == ::kiv::apply::kActionUpdate ? "~"
                                                                       : "-";
    StyleName style = change.action == ::kiv::apply::kActionCreate   ? kAdd
                      : change.action == ::kiv::apply::kActionUpdate ? kChange
                                                                     : kRemove;
    // The verb is green for each successful action; the glyph alone keeps the colour of its kind.
    Row(glyph, style, change.key, verb, kAdd, id_text);
  } else if (verbose) {
    Row("", kDim, change.key, verb, kDim, id_text);
  }
}

void Renderer::RenderResult(const ::kiv::apply::ApplyResult& r, const std::string& lockfile_path,
                            const base::Error* error, bool recorded) {
  static const char* const kLabels[] = {"created", "updated", "removed"};
  Summary(kLabels, {r.created, r.updated, r.destroyed, r.unchanged});
  Blank();
  // Tested before `error`, because after a failed write the lockfile cannot be said to hold
  // everything done so far.
  if (!recorded) {
    Line(Paint(kRemove, "Stopped early; " + DisplayPath(lockfile_path) +
                            " could not be written, so it does not record everything done above"));
  } else if (error != nullptr) {
    Line(Paint(kRemove, "Stopped early; everything done so far is recorded in " +
                            DisplayPath(lockfile_path)));
  } else {
    Line(Paint(kDim, "State written to " + DisplayPath(lockfile_path)));
  }
}

// Returns whether there was anything to print; RenderPlan uses this to separate the next row. The
// reasons are shown for any action, and they are all that a removal has.
bool Renderer::Detail(const Change& change, const std::string& indent) {
  bool printed = false;
  if (change.action == ::kiv::apply::kActionCreate) {
    printed = CreateDetail(change, indent);
  } else if (change.action == ::kiv::apply::kActionUpdate) {
    RenderDiff(change.diff.get(), indent);
    printed = change.diff != nullptr;
  }
  for (const std::string& reason : change.reasons) {
    Line(indent +
         Paint(change.drift ? kChange : kDim, (change.drift ? "! " : "· ") + Escape(reason)));
  }
  return printed || !change.reasons.empty();
}

bool Renderer::CreateDetail(const Change& change, const std::string& indent) {
  // An upload is described as a whole, and its fields are not listed.
  if (change.payload) {
    Line(indent + Paint(kDim, "upload ") + Escape(change.payload->Describe()));
    return true;
  }
  // By default only the fields named by the kind's rules are shown; verbose replaces them with all
  // desired fields.
  std::vector<std::string> names = change.rules.summary;
  if (verbose) {
    names.clear();
    for (const auto& [k, v] : change.desired.Get()) names.push_back(k);
  }
  bool printed = false;
  for (const std::string& name : names) {
    auto it = change.desired.Get().find(name);
    if (it == change.desired.Get().end() || json::IsEmptyValue(&it->second)) continue;
    // Sensitivity is decided before the value is turned into text, so a sensitive value never
    // reaches ValueText.
    std::string shown = ::kiv::apply::IsSensitive(change.sensitive, name)
                            ? Paint(kDim, "(sensitive)")
                            : ValueText(it->second);
    WrapLine(indent + Paint(kDim, Escape(name) + ": "), indent + "    ", shown);
    printed = true;
  }
  return printed;
}

// Entry point for a whole diff, which has no label of its own: an object prints one entry per
// field, anything else a single leaf.
void Renderer::RenderDiff(const Diff* diff, const std::string& indent) {
  if (diff == nullptr) return;
  if (diff->kind == DiffKind::kObject) {
    RenderFields(*diff, indent);
  } else {
    Line(indent + Leaf(*diff));
  }
}

namespace {
// Joins a chain of single-field objects into one dotted label, so a change at a, b, c prints as
// "a.b.c" on one line instead of three levels. `diff` must not be null. The incoming label must
// already be escaped or painted, as only the appended names are escaped here.
std::pair<std::string, const Diff*> Collapse(std::string label, const Diff* diff) {
  while (diff->kind == DiffKind::kObject && diff->fields.size() == 1) {
    label += "." + Escape(diff->fields.begin()->first);
    diff = diff->fields.begin()->second.get();
  }
  return {label, diff};
}
}  // namespace

void Renderer::RenderFields(const Diff& diff, const std::string& indent) {
  for (const auto& [name, sub] : diff.fields) {
    auto [label, collapsed] = Collapse(Escape(name), sub.get());
    // The glyph comes from the diff left after collapsing, so a field added deep inside reads "+
    // a.b" and not "~ a.b".
    std::string glyph = collapsed->kind == DiffKind::kAdded     ? Paint(kAdd, "+")
                        : collapsed->kind == DiffKind::kRemoved ? Paint(kRemove, "-")
                                                                : Paint(kChange, "~");
    RenderNamed(glyph + " " + label, *collapsed, indent);
  }
}

// Recurses with RenderFields and RenderItems, going four columns deeper for each level that was
// not collapsed; a leaf ends the recursion on the label's own line.
void Renderer::RenderNamed(const std::string& label, const Diff& diff, const std::string& indent) {
  if (diff.kind == DiffKind::kObject) {
    Line(indent + label + Paint(kDim, ":"));
    RenderFields(diff, indent + "    ");
  } else if (diff.kind == DiffKind::kList) {
    Line(indent + label + Paint(kDim, ":"));
    RenderItems(diff, indent + "    ");
  } else {
    WrapLine(indent + label + Paint(kDim, ": "), indent + "    ", Leaf(diff));
  }
}

void Renderer::RenderItems(const Diff& diff, const std::string& indent) {
  for (const ::kiv::apply::ItemDiff& item : diff.items) {
    std::string label;
    // A negative index marks the side on which the item does not exist: no `before` is an
    // addition, no `after` a removal. An item that went from place 2 to place 0 reads "~ [2→0]".
    if (item.before < 0) {
      label = Paint(kAdd, "+ [" + std::to_string(item.after) + "]");
    } else if (item.after < 0) {
      label = Paint(kRemove, "- [" + std::to_string(item.before) + "]");
    } else if (item.before == item.after) {
      label = Paint(kChange, "~") + " [" + std::to_string(item.after) + "]";
    } else {
      label = Paint(kChange, "~") + " [" + std::to_string(item.before) + "→" +
              std::to_string(item.after) + "]";
    }
    if (item.diff) {
      // The collapsed path continues the index, as in "[0].name"; the glyph stays that of the
      // item.
      auto [collapsed_label, collapsed] = Collapse(label, item.diff.get());
      RenderNamed(collapsed_label, *collapsed, indent);
    } else {
      Line(indent + label + " " + Paint(kDim, "(moved)"));
    }
  }
}

std::string Renderer::Leaf(const Diff& diff) const {
  // Strings go into the text diff without quotes and other values as canonical JSON; a value that
  // has no such form counts as empty text.
  auto plain = [](const Value& v) {
    return v.IsString() ? v.AsString() : ::kiv::apply::CanonicalJSON(v).value_or("");
  };
  switch (diff.kind) {
    case DiffKind::kChanged:
      return BeforeAfter(diff.before, diff.after);
    case DiffKind::kText:
      return TextChange(plain(diff.before), plain(diff.after));
    case DiffKind::kAdded:
      return Paint(kAdd, ValueText(diff.after));
    case DiffKind::kRemoved:
      return Paint(kRemove, ValueText(diff.before)) + Paint(kDim, " → (unset)");
    case DiffKind::kSensitive:
      return Paint(kDim, "(sensitive; changed)");
    case DiffKind::kWriteOnly:
      return Paint(kDim, "(write-only; sent again, cannot be compared)");
    // A list passed directly to RenderDiff ends here, since only RenderNamed expands lists.
    default:
      return Paint(kDim, "(changed)");
  }
}

std::string Renderer::BeforeAfter(const Value& a, const Value& b) const {
  return ValueText(a) + Paint(kDim, " → ") + ValueText(b);
}

std::string Renderer::ValueText(const Value& v) const {
  if (v.IsNull()) return Paint(kDim, "(unset)");
  // The placeholder for a value known only after apply is shown dim and without quotes, which sets
  // it apart from a real string.
  if (v.IsString() && v.AsString() == ::kiv::apply::kKnownAfterApply) {
    return Paint(kDim, v.AsString());
  }
  std::string text;
  if (v.IsString()) {
    text = Quote(v.AsString());
  } else if (base::Result<std::string> json = json::ToJson(v, true)) {
    // As the service would see it: a reply's number as it came, a file's as written.
    text = *json;
  } else {
    // Only a number beyond JSON (an infinity read from YAML) has no JSON form.
    text = v.IsNumber() ? base::FormatFloatG(v.AsNumber().d()) : "";
  }
  // Long values keep their start and end: 200 ASCII bytes become the first 63, an ellipsis and the
  // last 32. The head cut moves back and the tail cut forward, so neither splits a UTF-8
  // character.
  if (!verbose && text.size() > 96) {
    size_t head = CharStart(text, 63);
    size_t tail = text.size() - 32;
    while (tail < text.size() && (static_cast<unsigned char>(text[tail]) & 0xC0) == 0x80) ++tail;
    text = text.substr(0, head) + "…" + text.substr(tail);
  }
  // Escaping after the cut keeps the cut from landing inside an escape.
  return Escape(text);
}

std::string Renderer::TextChange(const std::string& before, const std::string& after) const {
  // Two short single-line texts are easier to read side by side than as a word diff. The
  // placeholder also goes this way, as there is no new text yet to compare with.
  if ((before.find('\n') == std::string::npos && after.find('\n') == std::string::npos &&
       before.size() <= 40 && after.size() <= 40) ||
      after == ::kiv::apply::kKnownAfterApply) {
    return BeforeAfter(Value(before), Value(after));
  }
  // Both texts are escaped before they are compared, because the marks and styles added later
  // contain control sequences that must stay intact. The line feeds remain, for `marked` to
  // replace.
  std::optional<std::vector<::kiv::apply::WordRun>> runs =
      ::kiv::apply::DiffWords(EscapeLines(before), EscapeLines(after));
  // When there is no word diff, only the two sizes are shown, measured before escaping.
  if (!runs) {
    return Paint(kDim, "(" + std::to_string(before.size()) + " → " + std::to_string(after.size()) +
                           " characters of text)");
  }
  if (!verbose) {
    // Each stretch left out becomes a dim count such as "…120 words…"; verbose mode keeps all the
    // words.
    runs = ::kiv::apply::ElideContext(
        *runs, 8, [this](int n) { return Paint(kDim, "…" + std::to_string(n) + " words…"); });
  }
  // Each newline shows as a dim mark; inside an inserted or deleted run the run's own style
  // is painted again after the mark, so the words behind it keep their highlight.
  auto marked = [this](std::string_view text, std::optional<StyleName> style) {
    std::string out;
    size_t start = 0;
    while (true) {
      size_t nl = text.find('\n', start);
      std::string_view piece = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
      if (!piece.empty()) out += style ? Paint(*style, piece) : std::string(piece);
      if (nl == std::string_view::npos) return out;
      out += Paint(kDim, "⏎");
      start = nl + 1;
    }
  };
  std::string out;
  for (const ::kiv::apply::WordRun& run : *runs) {
    switch (run.op) {
      case ::kiv::apply::WordOp::kDelete:
        // Without colour, brackets carry the meaning: a deleted "old" reads "[-old-]" and an
        // inserted "new" reads "{+new+}".
        out += color ? marked(run.text, kDeleted) : "[-" + marked(run.text, {}) + "-]";
        break;
      case ::kiv::apply::WordOp::kInsert:
        out += color ? marked(run.text, kInserted) : "{+" + marked(run.text, {}) + "+}";
        break;
      default:
        out += marked(run.text, {});
    }
  }
  return out;
}

void Renderer::FirstRun(const std::string& lockfile_path, const std::string& credentials,
                        const std::string& host, const std::string& organization,
                        const std::string& workspace) {
  Heading("First apply", DisplayPath(lockfile_path) + " does not exist yet and will be created");
  Blank();
  Line(Paint(kLabel, "Resources will be created with"));
  const std::pair<const char*, const std::string*> rows[] = {{"credentials", &credentials},
                                                             {"host", &host},
                                                             {"organization", &organization},
                                                             {"workspace", &workspace}};
  for (auto [label, value] : rows) {
    // An empty value drops its row, label included.
    if (value->empty()) continue;
    // The longest label, "organization", has 12 letters, so 14 leaves two spaces before the value.
    Line("  " + Paint(kDim, PadTo(label, 14)) + Escape(*value));
  }
  Blank();
}

void Renderer::Untracked(const std::string& dir, const std::vector<::kiv::apply::Found>& found,
                         bool nothing_tracked) {
  Heading("Found untracked resources",
          DisplayPath(dir) + " — " +
              (nothing_tracked ? "nothing is tracked yet" : "not in the lockfile"));
  Blank();
  size_t width = 0;
  for (const auto& f : found) width = std::max(width, Escape(f.key).size());
  // Uses a width of its own under the same cap as the plan and leaves name_cols_ alone.
  width = std::min<size_t>(width, 56);
  for (const auto& f : found) {
    Line(Paint(kAdd, "+") + " " + PadTo(Escape(f.key), width) + "  " + Paint(kDim, f.kind));
  }
}

// Asks a question whose default is yes: pressing Enter accepts, whereas ApplyAnswerOf takes an
// empty line as no. A failed read is passed on as the error.
base::Result<bool> Renderer::Confirm(const LineReader& read_line, const std::string& question) {
  Blank();
  Write(question + " " + Paint(kDim, "(Y)es / (n)o") + " ");
  KIV_ASSIGN_OR_RETURN(std::optional<std::string> line, read_line());
  std::string word;
  if (line) {
    size_t b = line->find_first_not_of(" \t\r");
    size_t e = line->find_last_not_of(" \t\r");
    if (b != std::string::npos) word = line->substr(b, e - b + 1);
    // More than one word is an error rather than a no: " Yes " is accepted after trimming, but
    // "yes please" fails.
    if (word.find_first_of(" \t") != std::string::npos) {
      return base::Fail("expected newline");
    }
  }
  Blank();
  word = base::AsciiLower(word);
  return word.empty() || word == "y" || word == "yes";
}

// Ends without a line feed, so the answer is typed on the same line and col_ stays above 0, which
// Rewind takes into account. The "d" choice is offered only with `has_details`, and its wording
// follows the current view.
void Renderer::Prompt(bool has_details) {
  Blank();
  std::string options = "(y)es / (n)o";
  if (has_details) options += expanded ? " / (d) hide details" : " / (d)etails";
  Write("Apply these changes? " + Paint(kDim, options) + " ");
}

}  // namespace kiv::cli::apply_cmd
