/*
 * Reads the raw JSON input of a tool use and turns it into previews and body lines. IsBuiltin
 * decides first whether members may be looked up by name; if not, the input is shown whole as
 * JSON. For a built-in tool, ToolKind picks the layout, and Fields records which members the
 * layout has used, so that Rest can list the others while the call awaits approval. ToolBody joins
 * decision, input and result and cleans the text last, and TruncateDense then cuts the finished
 * lines.
 */
#include "viewer/timeline/tool_display.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <span>

#include <kiv/base/ascii.h>
#include <kiv/json/document.h>
#include <kiv/json/indent.h>
#include <kiv/json/scanner.h>
#include <kiv/json/utf8.h>

#include "viewer/timeline/event_text.h"
#include "viewer/timeline/format.h"
#include "viewer/timeline/sanitize.h"

namespace kiv::viewer::timeline {
namespace {

// Both character limits count decoded characters, neither bytes nor screen columns.
constexpr size_t kPreviewChars = 100;
constexpr size_t kDenseLines = 12;
constexpr size_t kDenseChars = 2000;

using Keys = std::initializer_list<std::string_view>;
// The order is the priority. For {"description": "List files", "command": "ls"} the summary is
// "List files", while the payload list below, which has description last, gives "ls".
constexpr std::array<std::string_view, 8> kSummaryFirst = {
    "description", "command", "script", "file_path", "path", "query", "url", "pattern"};
constexpr std::array<std::string_view, 9> kPayloadFirst = {
    "command", "script", "code", "file_path", "path", "url", "query", "pattern", "description"};

// Steps by the decoded width, so "é" counts once though it takes two bytes. The loop ends only
// because each decoded character moves it forward.
size_t CountChars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += json::DecodeRune(s.substr(i)).width) ++n;
  return n;
}

// Cuts between characters, so the result holds no half UTF-8 sequence that the cut made. A shorter
// text comes back whole.
std::string FirstChars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n) i += json::DecodeRune(s.substr(i)).width;
  return std::string(s.substr(0, i));
}

// The parsed input of a tool use; a view into the event's own document.
json::View InputOf(const Event& use) { return use->node().Get("input"); }

// A lookup by name yields one value, so with {"command": "a", "command": "b"} the other would go
// unseen. Each object has its own set: the same key at two different depths is no repeat.
bool RepeatsKey(json::View value) {
  if (value.IsObject()) {
    std::set<std::string> seen;
    for (json::View member : value) {
      if (!seen.insert(member.key()).second) return true;
      if ((member.IsObject() || member.IsArray()) && RepeatsKey(member)) return true;
    }
  } else if (value.IsArray()) {
    for (json::View element : value) {
      if ((element.IsObject() || element.IsArray()) && RepeatsKey(element)) return true;
    }
  }
  return false;
}

// A use with a repeated key counts as not built in, whatever its name. Its kind is then empty and
// its input is shown raw, with both values visible.
bool IsBuiltin(const Event& use) {
  return EventType(use) == "agent.tool_use" && !RepeatsKey(InputOf(use));
}

// Takes off one prefix at most: "agent_bash" becomes "bash", and "mcp_agent_x" becomes "agent_x".
std::string BaseName(std::string_view name) {
  for (std::string_view prefix : {"agent_", "mcp_", "computer_"}) {
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

// The length is taken after cleaning, because escapes and trimmed blanks change it. 100 characters
// stay whole; 101 become the first 100 and "…".
std::string OneLinePreview(std::string_view text) {
  std::string n = Name(text);
  if (CountChars(n) <= kPreviewChars) return n;
  return FirstChars(n, kPreviewChars) + "…";
}

std::string Preview(std::span<const std::string_view> keys, const Event& use) {
  if (!IsBuiltin(use)) return OneLinePreview(InputOf(use).RawJSON());
  json::View input = InputOf(use);
  for (std::string_view key : keys) {
    json::View member = input.Get(key);
    // The first string member ends the search, even when it is empty. Numbers, objects and arrays
    // are passed over.
    if (member.IsString()) return OneLinePreview(member.String());
  }
  return "";
}

// A tool input being laid out, and the members its lines already show.
struct Fields {
  // A view into the event's document, so a Fields must not outlive the event.
  json::View value;
  std::set<std::string, std::less<>> shown;

  // Returns the first non-empty string among names that mean the same. Names after the hit stay
  // unmarked: with both "file_path" and "path" filled, the first is returned and Rest still lists
  // the second.
  std::string First(Keys names) {
    for (std::string_view name : names) {
      json::View member = value.Get(name);
      if (!member.IsString()) continue;
      // Marked even when empty, since there is nothing more to list for it. A member that is not a
      // string was skipped above and stays for Rest.
      shown.emplace(name);
      std::string s = member.String();
      if (!s.empty()) return s;
    }
    return "";
  }
  // Lists the unmarked members in document order with key and value taken raw, so nested values
  // appear as JSON.
  std::vector<std::string> Rest() const {
    std::vector<std::string> out;
    if (!value.IsObject()) return out;
    for (json::View member : value) {
      if (shown.contains(member.key())) continue;
      out.push_back(std::string(member.raw_key()) + ": " + std::string(member.RawJSON()));
    }
    return out;
  }
  // Undoes the marks of First for members whose lines do not tell the full value, which makes Rest
  // list them again.
  void Unshow(Keys names) {
    for (std::string_view name : names) shown.erase(std::string(name));
  }
};

// Trailing newlines give no lines, but empty lines inside are kept: "a\n\nb\n" becomes "a", "" and
// "b". A text of newlines alone gives no line at all.
std::vector<std::string> TextLines(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) break;
    start = end + 1;
  }
  return lines;
}

void AppendText(std::vector<Line>& lines, LineKind kind, std::string_view text) {
  for (std::string& line : TextLines(text)) lines.push_back({kind, std::move(line)});
}

void AppendPrefixed(std::vector<Line>& lines, LineKind kind, std::string_view prefix,
                    std::string_view text) {
  lines.push_back({kind, std::string(prefix) + std::string(text)});
}

// Only text that passes Validate is parsed and indented; anything else is shown as it came.
void WholeInput(std::vector<Line>& lines, std::string_view raw) {
  std::string text(raw);
  if (json::Validate(raw)) {
    json::Document doc = json::Document::Parse(std::string(raw));
    text.clear();
    json::AppendIndented(doc.root(), "", "  ", text);
  }
  AppendText(lines, LineKind::kText, text);
}

size_t TrailingNewlines(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[s.size() - 1 - n] == '\n') ++n;
  return n;
}

// Finds one changed block by taking the common lines off both ends. Old a, b, c against new a, x,
// c has p = 1 and s = 1 and gives " a", "-b", "+x", " c". Two separate changes become one block,
// with the equal lines between them shown as removed and added.
void Hunk(std::vector<Line>& lines, const std::vector<std::string>& old_lines,
          const std::vector<std::string>& new_lines) {
  size_t p = 0;
  while (p < old_lines.size() && p < new_lines.size() && old_lines[p] == new_lines[p]) ++p;
  size_t s = 0;
  // The lines already matched at the start are taken off the bound, so no line counts for both
  // ends. For old a, a and new a, p is 1 and s stays 0, which gives " a" and "-a".
  while (s < old_lines.size() - p && s < new_lines.size() - p &&
         old_lines[old_lines.size() - 1 - s] == new_lines[new_lines.size() - 1 - s]) {
    ++s;
  }
  for (size_t i = 0; i < p; ++i) AppendPrefixed(lines, LineKind::kText, " ", old_lines[i]);
  for (size_t i = p; i < old_lines.size() - s; ++i) {
    AppendPrefixed(lines, LineKind::kRemoved, "-", old_lines[i]);
  }
  for (size_t i = p; i < new_lines.size() - s; ++i) {
    AppendPrefixed(lines, LineKind::kAdded, "+", new_lines[i]);
  }
  for (size_t i = old_lines.size() - s; i < old_lines.size(); ++i) {
    AppendPrefixed(lines, LineKind::kText, " ", old_lines[i]);
  }
}

// Each element of an "edits" array is its own small input with its own marks; without the array,
// the whole input is the single edit.
std::vector<Line> EditDiff(Fields& f) {
  std::vector<Line> lines;
  json::View edits = f.value.Get("edits");
  std::vector<Fields> elements;
  if (edits.IsArray()) {
    for (json::View element : edits) elements.push_back(Fields{element, {}});
  }
  // The pointers are taken only after the vector is filled, since a push_back could move the
  // elements.
  std::vector<Fields*> items;
  if (edits.IsArray()) {
    for (Fields& e : elements) items.push_back(&e);
  } else {
    items.push_back(&f);
  }
  for (Fields* item : items) {
    std::string old_text = item->First({"old_str", "old_string"});
    std::string new_text = item->First({"new_str", "new_string"});
    if (old_text.empty() && new_text.empty()) continue;
    // A change of trailing newlines alone does not show in the lines: the members are listed.
    if (TrailingNewlines(old_text) != TrailingNewlines(new_text)) {
      // With "a\n" against "a", both sides become the one line " a", and the change is visible
      // only in the raw values.
      item->Unshow({"old_str", "old_string", "new_str", "new_string"});
    }
    if (!lines.empty()) lines.push_back({LineKind::kHeader, "@@"});
    Hunk(lines, TextLines(old_text), TextLines(new_text));
  }
  if (edits.IsArray()) {
    // An element with a further member, such as "replace_all", leaves "edits" unmarked, so Rest
    // lists the whole array raw.
    bool all_shown = true;
    for (Fields* item : items) all_shown = all_shown && item->Rest().empty();
    if (all_shown) f.shown.insert("edits");
  }
  return lines;
}

// The input's lines, and whether they already show the change the call makes.
std::pair<std::vector<Line>, bool> ToolInput(bool awaiting, const Event& use) {
  std::vector<Line> lines;
  // The second value is false here, so ToolBody goes on to show the result.
  if (!IsBuiltin(use)) {
    WholeInput(lines, InputOf(use).RawJSON());
    return {lines, false};
  }
  Fields f{InputOf(use), {}};
  // Called for its mark alone: a string description gets no line here and is not listed by Rest.
  f.First({"description"});
  std::string kind = ToolKind(use);
  bool shows_change = false;
  auto path_line = [&] {
    std::string path = f.First({"file_path", "path"});
    lines.push_back({LineKind::kHeader, path.empty() ? "(no path)" : path});
  };
  auto content_lines = [&](const std::string& content) {
    AppendText(lines, LineKind::kText, content.empty() ? "(empty)" : content);
    // Such content is not empty, yet AppendText makes no line of it. Taking the mark away lets
    // Rest show the newlines as JSON escapes.
    if (!content.empty() && content.find_first_not_of('\n') == std::string::npos) {
      f.Unshow({"content", "file_text"});
    }
  };
  if (kind == "bash") {
    AppendText(lines, LineKind::kCommand, "$ " + f.First({"command"}));
  } else if (kind == "glob") {
    std::string pattern = f.First({"pattern"});
    lines.push_back({LineKind::kCommand, pattern.empty() ? "(none)" : pattern});
  } else if (kind == "grep") {
    std::string pattern = f.First({"pattern"});
    std::string text = pattern.empty() ? "(none)" : pattern;
    std::string where = f.First({"file_path", "path"});
    if (!where.empty()) text += "  in " + where;
    lines.push_back({LineKind::kCommand, text});
  } else if (kind == "read") {
    path_line();
  } else if (kind == "write") {
    path_line();
    content_lines(f.First({"content", "file_text"}));
    shows_change = true;
  } else if (kind == "edit") {
    path_line();
    // An edit that carries full content is laid out like a write; only without it are the old and
    // new texts compared.
    std::string content = f.First({"content", "file_text"});
    if (!content.empty()) {
      content_lines(content);
      shows_change = true;
    } else {
      std::vector<Line> diff = EditDiff(f);
      // An empty diff means no change was shown, so the result must still appear.
      shows_change = !diff.empty();
      lines.insert(lines.end(), diff.begin(), diff.end());
    }
  } else if (kind == "web_fetch") {
    std::string url = f.First({"url"});
    lines.push_back({LineKind::kCommand, url.empty() ? "(none)" : url});
    std::string prompt = f.First({"prompt"});
    if (!prompt.empty()) lines.push_back({LineKind::kCommand, "↳ " + prompt});
  } else if (kind == "web_search") {
    std::string query = f.First({"query"});
    lines.push_back({LineKind::kCommand, "\"" + (query.empty() ? "(none)" : query) + "\""});
  } else {
    std::string script = f.First({"script", "code"});
    // Without a script the whole input is printed, and the early return keeps Rest from listing
    // the same members again.
    if (script.empty()) {
      WholeInput(lines, InputOf(use).RawJSON());
      return {lines, false};
    }
    AppendText(lines, LineKind::kCommand, script);
  }
  // While the user has to decide, the members the layout did not use are listed too, one below the
  // other.
  if (awaiting) {
    std::string rest;
    for (const std::string& member : f.Rest()) {
      if (!rest.empty()) rest += '\n';
      rest += member;
    }
    AppendText(lines, LineKind::kText, rest);
  }
  return {lines, shows_change};
}

}  // namespace

// Several edit tools share one class: "agent_str_replace" gives "edit". The glyph and the layout
// in ToolInput both follow from this answer.
std::string ToolKind(const Event& use) {
  if (!IsBuiltin(use)) return "";
  std::string base = BaseName(use->Name().value);
  for (std::string_view same :
       {"bash", "read", "write", "glob", "grep", "web_fetch", "web_search"}) {
    if (base == same) return base;
  }
  for (std::string_view edit :
       {"edit", "multi_edit", "str_replace", "text_editor", "str_replace_editor"}) {
    if (base == edit) return "edit";
  }
  return "";
}

// For an MCP use with server "files" and name "mcp_read" this gives "files/read". The server is
// added before Name runs, so both parts are cleaned.
std::string ToolDisplayName(const Event& use) {
  std::string n = BaseName(use->Name().value);
  std::string server = use->MCPServerName().value;
  if (EventType(use) == "agent.mcp_tool_use" && !server.empty()) n = server + "/" + n;
  return Name(n);
}

// ShowHidden comes first: Sanitize could otherwise remove a hidden character before it is made
// visible.
std::string Name(std::string_view text) { return OneLine(Sanitize(ShowHidden(text))); }

std::string ToolPreview(const Event& use) { return Preview(kSummaryFirst, use); }

std::string ToolPayloadPreview(const Event& use) { return Preview(kPayloadFirst, use); }

std::vector<Line> ToolBody(const ToolCall& call) {
  std::vector<Line> lines;
  if (call.confirmation) {
    std::string result = (*call.confirmation)->AsUserToolConfirmation().Result().value;
    // Any other result adds no decision line.
    if (result == "deny" || result == "allow") {
      lines.push_back({result == "deny" ? LineKind::kDenied : LineKind::kAllowed,
                       ConfirmationText(*call.confirmation)});
    }
  }
  auto [input, shows_change] = ToolInput(call.GetLifecycle() == "awaiting_approval", call.use);
  lines.insert(lines.end(), input.begin(), input.end());
  // Runs before the result is added, so escapes for hidden characters appear in the decision and
  // the input, while result text is only sanitised.
  for (Line& line : lines) line.text = ShowHidden(line.text);
  if (call.result) {
    const Event& result = *call.result;
    bool is_error = result->IsError().value;
    // After a shown write or edit, a plain result is left out, but an error is always shown.
    if (!shows_change || is_error) {
      std::string text = RawEventText(result);
      std::string_view raw = base::Trim(result->node().Get("content").RawJSON(), " \t\r\n");
      // Empty text from content that is neither missing, [] nor null means the content has no text
      // to show, which the note says. Otherwise the text is added, and an empty one adds no line.
      if (!text.empty() || raw.empty() || raw == "[]" || raw == "null") {
        AppendText(lines, is_error ? LineKind::kError : LineKind::kText, text);
      } else {
        lines.push_back({LineKind::kNote, "(non-text content)"});
      }
    }
  }
  for (Line& line : lines) line.text = Sanitize(line.text);
  return lines;
}

std::vector<Line> TruncateDense(const std::vector<Line>& lines) {
  std::vector<Line> out;
  size_t used = 0;
  bool cut = false;
  for (const Line& line : lines) {
    // This check also guards the subtraction below: past it, used is less than kDenseChars.
    if (out.size() >= kDenseLines || used >= kDenseChars) break;
    size_t n = CountChars(line.text);
    Line taken = line;
    if (used + n > kDenseChars) {
      // After a line of 1500 characters, used is 1501, so a next line of 600 keeps its first 499.
      taken.text = FirstChars(line.text, kDenseChars - used);
      cut = true;
    }
    out.push_back(std::move(taken));
    // The extra one stands for the line break, so empty lines use up the limit too.
    used += n + 1;
  }
  // The cut flag matters when every line was taken but the last was shortened: the notice is still
  // added.
  if (out.size() == lines.size() && !cut) return lines;
  // Three counts of 20 digits each still fit in 96 bytes. For 20 short lines the notice reads "… 8
  // more lines · 12 of 20 shown" and comes as a thirteenth line.
  char buf[96];
  (void)std::snprintf(buf, sizeof buf, "… %zu more lines · %zu of %zu shown",
                      lines.size() - out.size(), out.size(), lines.size());
  out.push_back({LineKind::kNote, buf});
  return out;
}

}  // namespace kiv::viewer::timeline
