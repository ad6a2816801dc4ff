#include "cli/output/pretty.h"

#include <unistd.h>

#include <vector>

#include "cli/output/styles.h"
#include "term/terminal.h"
#include "term/width.h"

namespace cli::output {
namespace {

bool Exists(json::View v) { return v.exists() && !(v.IsNull() && v.RawJSON().empty()); }

bool IsSingleLine(json::View v) { return !v.IsObject() && !v.IsArray(); }

std::string Indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

// `text` cut so that no line passes `width` cells: a longer line keeps width - 1 cells and "…".
std::string Shorten(const std::string& text, int width) {
  if (term::DisplayWidth(text) <= width) return text;
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        std::string_view(text).substr(start, nl == std::string::npos ? nl : nl - start);
    if (term::DisplayWidth(line) > width) {
      out += term::CutToCells(line, width - 1);
      out += "…";
    } else {
      out += line;
    }
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

std::string FormatResult(json::View v, int depth, int width);

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += '\n';
    out += line;
  }
  return out;
}

std::string FormatObject(json::View v, int depth, int width) {
  const Styles& st = GetStyles();
  if (v.size() == 0) return st.null_value.Render("(empty)");
  std::vector<std::string> lines;
  for (json::View member : v) {
    std::string line = Indent(depth) + st.pretty_key.Render(member.key() + ":");
    int member_width = width;
    if (IsSingleLine(member)) {
      line += ' ';
      member_width = width - term::DisplayWidth(line);
    }
    line += FormatResult(member, depth + 1, member_width);
    lines.push_back(std::move(line));
  }
  return Join(lines);
}

std::string FormatArray(json::View v, int depth, int width) {
  const Styles& st = GetStyles();
  size_t count = v.size();
  if (count == 0) return st.null_value.Render(" (none)");
  int label_width = static_cast<int>(std::to_string(count).size()) + 2;
  std::vector<std::string> lines;
  size_t n = 0;
  for (json::View item : v) {
    std::string label = std::to_string(++n) + ".";
    std::string line = Indent(depth) + st.index.Render(label);
    int item_width = width;
    if (IsSingleLine(item)) {
      line += std::string(static_cast<size_t>(label_width) - label.size(), ' ');
      item_width = width - term::DisplayWidth(line);
    }
    line += FormatResult(item, depth + 1, item_width);
    lines.push_back(std::move(line));
  }
  return Join(lines);
}

std::string FormatResult(json::View v, int depth, int width) {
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
      return FormatArray(v, depth, width);
    case json::Kind::kObject:
      return FormatObject(v, depth, width);
  }
  return "";
}

}  // namespace

std::string RenderJSONWithWidth(std::string_view title, json::View value, int width) {
  const Styles& st = GetStyles();
  int inner = width - 4;
  std::string body =
      Exists(value) ? FormatResult(value, 0, inner) : st.null_value.Render("Invalid JSON");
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

}  // namespace cli::output
