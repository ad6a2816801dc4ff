#include "cli/output/pretty.h"

#include <unistd.h>

#include <vector>

#include "cli/output/styles.h"
#include "term/terminal.h"
#include "term/width.h"

namespace kiv::cli::output {
namespace {

bool Exists(json::View v) { return v.exists() && !(v.IsNull() && v.RawJSON().empty()); }

bool IsSingleLine(json::View v) { return !v.IsObject() && !v.IsArray(); }

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// `text` when it fits in `width` cells; else its first width - 1 cells and "…". The cells are
// counted over the whole text, so a string that holds line breaks ends where the cut falls.
std::string Shorten(const std::string& text, int width) {
  if (term::DisplayWidth(text) <= width) return text;
  return std::string(term::CutToCells(text, width - 1)) + "…";
}

// A scalar, or the placeholder of an empty array or object, for a line with `width` cells left.
std::string FormatLeaf(json::View v, int width) {
  const Styles& st = GetStyles();
  switch (v.kind()) {
    case json::Kind::kNull:
      return st.null_value.Render("null");
    case json::Kind::kFalse:
      return st.boolean.Render("no");
    case json::Kind::kTrue:
      return st.boolean.Render("yes");
    case json::Kind::kNumber:
      return st.number.Render(v.RawJSON());
    case json::Kind::kString: {
      std::string text = v.String();
      if (text.empty()) return st.null_value.Render("(empty)");
      return st.string_value.Render(Shorten(text, width));
    }
    case json::Kind::kArray:
      return st.null_value.Render(" (none)");
    case json::Kind::kObject:
      return st.null_value.Render("(empty)");
  }
  return "";
}

bool IsLeaf(json::View v) { return IsSingleLine(v) || v.size() == 0; }

// Writes `value` into `out`: a leaf in place, a container as one line per entry, each line
// starting with a line break. Containers are walked with an explicit stack and everything is
// appended to the one text, so the cost is that of the output at any depth.
void Format(json::View value, int width, std::string& out) {
  if (IsLeaf(value)) {
    out += FormatLeaf(value, width);
    return;
  }
  const Styles& st = GetStyles();
  struct Open {
    json::View container;
    json::View::Iterator next;
    int depth;
    size_t count;  // entries written so far
    int label_width;
  };
  auto open = [](json::View v, int depth) {
    return Open{v, v.begin(), depth, 0, static_cast<int>(std::to_string(v.size()).size()) + 2};
  };
  std::vector<Open> stack{open(value, 0)};
  while (!stack.empty()) {
    Open& top = stack.back();
    if (top.next == top.container.end()) {
      stack.pop_back();
      continue;
    }
    json::View entry = *top.next;
    ++top.next;
    ++top.count;
    const int depth = top.depth;
    std::string line = Indent(depth);
    const bool single = IsSingleLine(entry);
    if (top.container.IsObject()) {
      line += st.pretty_key.Render(entry.key() + ":");
      if (single) line += ' ';
    } else {
      std::string label = std::to_string(top.count) + ".";
      line += st.index.Render(label);
      if (single) line += std::string(static_cast<size_t>(top.label_width) - label.size(), ' ');
    }
    out += '\n';
    out += line;
    if (IsLeaf(entry)) {
      out += FormatLeaf(entry, single ? width - term::DisplayWidth(line) : width);
    } else {
      stack.push_back(open(entry, depth + 1));  // `top` is not used past this point
    }
  }
}

}  // namespace

std::string RenderJSONWithWidth(std::string_view title, json::View value, int width) {
  const Styles& st = GetStyles();
  int inner = width - 4;
  std::string body;
  if (Exists(value)) {
    Format(value, inner, body);
  } else {
    body = st.null_value.Render("Invalid JSON");
  }
  size_t start = body.find_first_not_of('\n');
  body.erase(0, start == std::string::npos ? body.size() : start);
  return st.title.Render(title) + "\n" + st.box.Render(body);
}

std::string RenderJSON(std::string_view title, json::View value) {
  int width = 80;
  if (term::IsTerminal(STDOUT_FILENO)) {
    if (auto size = term::Size(STDOUT_FILENO); size && size->columns > 0) width = size->columns;
  }
  return RenderJSONWithWidth(title, value, width);
}

}  // namespace kiv::cli::output
