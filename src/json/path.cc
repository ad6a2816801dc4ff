#include "kiv/json/path.h"

#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include <kiv/json/path_format.h>
#include <kiv/json/path_parse.h>
#include <kiv/json/scanner.h>
#include <kiv/json/unescape.h>
#include <kiv/json/writer.h>

namespace kiv::json {

struct PathResult::OwnedText {
  std::string text;
  std::string_view trimmed;
  mutable std::once_flag indexed;
  mutable std::optional<Document> doc;

  View Root() const {
    std::call_once(indexed, [this] { doc.emplace(Document::Parse(std::string(trimmed))); });
    return doc->root();
  }
};

PathResult PathResult::Owned(std::string text) {
  auto owned = std::make_shared<OwnedText>();
  owned->text = std::move(text);
  std::string_view t = owned->text;
  size_t first = t.find_first_not_of(" \t\r\n");
  t = first == std::string_view::npos ? std::string_view() : t.substr(first);
  t = t.substr(0, t.find_last_not_of(" \t\r\n") + 1);
  owned->trimmed = t;
  PathResult result;
  result.owner_ = std::move(owned);
  result.whole_text_ = true;
  return result;
}

PathResult PathResult::Within(View view) const {
  PathResult result(view);
  result.owner_ = owner_;
  return result;
}

bool PathResult::exists() const {
  if (whole_text_) return !owner_->trimmed.empty();
  return view_.exists() && !view_.RawJSON().empty();
}

Kind PathResult::kind() const {
  if (!exists()) return Kind::kNull;
  if (!whole_text_) return view_.kind();
  // A constructed text is one JSON value: its first byte tells its kind.
  switch (owner_->trimmed[0]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      return Kind::kTrue;
    case 'f':
      return Kind::kFalse;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

std::string_view PathResult::RawJSON() const {
  if (whole_text_) return owner_->trimmed;
  return exists() ? view_.RawJSON() : std::string_view();
}

View PathResult::view() const {
  if (!exists()) return View();
  return whole_text_ ? owner_->Root() : view_;
}

std::string PathResult::String() const {
  if (kind() == Kind::kString) return view().String();
  return std::string(RawJSON());
}

PathResult Get(View root, std::string_view path) {
  return path_internal::Eval(PathResult(root), path);
}

std::string EscapePathKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // A leading ! [ { would start a literal or a multipath.
  if (!key.empty() && (key[0] == '!' || key[0] == '[' || key[0] == '{')) out += '\\';
  for (char c : key) {
    if (std::string_view("\\|#@*.:?").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

namespace path_internal {
namespace {

bool KeyEquals(View member, std::string_view key) {
  std::string_view raw = member.raw_key();
  if (raw.size() < 2) return false;
  std::string_view inner = raw.substr(1, raw.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == key;
  return UnquoteString(raw) == key;
}

std::optional<size_t> ParseIndex(std::string_view text) {
  size_t index = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return index;
}

// `key` is the step's name with escapes resolved; with `pattern` set it is matched as the glob
// `pattern` (the step as written) instead.
PathResult SelectKey(const PathResult& current, std::string_view key,
                     std::optional<std::string_view> pattern) {
  View value = current.view();
  if (value.IsObject()) {
    for (View member : value) {
      bool match = pattern ? MatchPattern(*pattern, member.key()) : KeyEquals(member, key);
      if (match) return current.Within(member);
    }
    return {};
  }
  if (value.IsArray() && !pattern && key.find_first_not_of("0123456789") == std::string::npos) {
    std::optional<size_t> index = ParseIndex(key);
    if (!index || *index >= value.size()) return {};
    return current.Within(value[*index]);
  }
  return {};
}

PathResult SelectKey(const PathResult& current, const Step& step) {
  return SelectKey(current, step.key,
                   step.wildcard ? std::optional<std::string_view>(step.text) : std::nullopt);
}

// The length of the plain member name that `path` starts with: no escape, wildcard or other
// step syntax, so it names the key as written. 0 when the first step is anything else. A
// transform is applied to every item of a list, and most are such names ("id", "data.name"),
// which this reads without building a step.
size_t PlainKeyLength(std::string_view path) {
  if (path.empty()) return 0;
  switch (path[0]) {
    case '@':
    case '!':
    case '[':
    case '{':
    case '#':
      return 0;
    default:
      break;
  }
  size_t i = 0;
  for (; i < path.size(); ++i) {
    char c = path[i];
    if (c == '.' || c == '|') break;
    if (c == '\\' || c == '*' || c == '?') return 0;
  }
  return i;
}

PathResult ArrayOf(const std::vector<PathResult>& items) {
  std::string text = "[";
  for (const PathResult& item : items) {
    if (text.size() > 1) text += ',';
    text += item.RawJSON();
  }
  text += ']';
  return PathResult::Owned(std::move(text));
}

// Applies `path` to each element and collects what exists. A '|' at the top level of the path
// ends the part applied per element; the rest applies to the collected array.
PathResult MapThenPipe(const PathResult& current, const std::vector<View>& elements,
                       std::string_view path) {
  size_t pipe = FindTopLevel(path, '|');
  std::string_view mapped = path.substr(0, pipe);
  std::vector<PathResult> results;
  for (View element : elements) {
    PathResult r = Eval(current.Within(element), mapped);
    if (r.exists()) results.push_back(std::move(r));
  }
  PathResult collected = ArrayOf(results);
  if (pipe == std::string_view::npos) return collected;
  return Eval(collected, path.substr(pipe + 1));
}

// The key under which an unnamed path lands in an object multipath: its last step's name.
std::string LastStepName(std::string_view path) {
  for (;;) {
    std::optional<SplitPath> split = NextStep(path);
    if (!split) return std::string(path);
    if (split->separator == 0) {
      const Step& last = split->step;
      return last.kind == StepKind::kKey ? last.key : std::string(last.text);
    }
    path = split->rest;
  }
}

PathResult Multipath(const PathResult& current, const Step& step) {
  bool object = step.kind == StepKind::kObjectOfPaths;
  std::string text(1, object ? '{' : '[');
  bool first = true;
  for (std::string_view part : SplitTopLevel(step.inner, ',')) {
    if (part.empty()) continue;
    std::string key;
    if (object) {
      size_t colon = FindTopLevel(part, ':');
      if (part[0] == '"' && colon != std::string_view::npos && colon > 0 &&
          part[colon - 1] == '"') {
        key = UnquoteString(part.substr(0, colon));
        part.remove_prefix(colon + 1);
      } else {
        key = LastStepName(part);
      }
    }
    PathResult r = Eval(current, part);
    if (!r.exists()) continue;
    if (!first) text += ',';
    first = false;
    if (object) {
      text += QuotedString(key);
      text += ':';
    }
    text += r.RawJSON();
  }
  text += object ? '}' : ']';
  return PathResult::Owned(std::move(text));
}

}  // namespace

namespace {

// How many evaluations are under way on this thread: a path nests paths (multipaths, queries,
// modifier arguments, "#." mapping the rest), and each level is one more. Past this many a path
// selects nothing, so that no path exhausts the stack. The bound is on the path's own nesting,
// not the value's, and is far below kMaxDepth: an object multipath names each member by its
// whole inner path, so its text grows with the square of its nesting.
constexpr size_t kMaxPathNesting = 100;
thread_local size_t eval_nesting = 0;

class NestingGuard {
 public:
  NestingGuard() { ++eval_nesting; }
  ~NestingGuard() { --eval_nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool too_deep() const { return eval_nesting > kMaxPathNesting; }
};

}  // namespace

PathResult Eval(const PathResult& start, std::string_view path) {
  NestingGuard guard;
  if (guard.too_deep()) return {};
  PathResult current = start;
  // One step at a time; only the paths nested inside a step evaluate recursively.
  while (true) {
    if (!current.exists()) return {};
    if (size_t n = PlainKeyLength(path); n > 0) {
      PathResult next = SelectKey(current, path.substr(0, n), std::nullopt);
      if (n == path.size()) return next;
      // "a." names nothing after the dot.
      if (n + 1 == path.size()) return {};
      path.remove_prefix(n + 1);
      current = std::move(next);
      continue;
    }
    std::optional<SplitPath> split = NextStep(path);
    if (!split) return {};
    const Step& step = split->step;
    bool map_rest = split->separator == '.';
    View value = current.view();
    PathResult next;
    switch (step.kind) {
      case StepKind::kKey:
        next = SelectKey(current, step);
        break;
      case StepKind::kCount:
        if (!value.IsArray()) return {};
        if (map_rest)
          return MapThenPipe(current, std::vector<View>(value.begin(), value.end()), split->rest);
        next = PathResult::Owned(std::to_string(value.size()));
        break;
      case StepKind::kQuery: {
        if (!value.IsArray()) return {};
        Query query(step.inner);
        std::vector<View> matches;
        for (View element : value) {
          if (!query.Matches(current.Within(element))) continue;
          matches.push_back(element);
          if (!step.all) break;
        }
        if (!step.all) {
          if (matches.empty()) return {};
          next = current.Within(matches[0]);
          break;
        }
        if (map_rest) return MapThenPipe(current, matches, split->rest);
        std::vector<PathResult> results;
        for (View m : matches) results.push_back(current.Within(m));
        next = ArrayOf(results);
        break;
      }
      case StepKind::kModifier:
        next = ApplyModifier(current, step);
        break;
      case StepKind::kLiteral:
        if (!Valid(step.inner)) return {};
        next = PathResult::Owned(std::string(step.inner));
        break;
      case StepKind::kArrayOfPaths:
      case StepKind::kObjectOfPaths:
        next = Multipath(current, step);
        break;
    }
    if (split->separator == 0) return next;
    path = split->rest;
    current = std::move(next);
  }
}

}  // namespace path_internal
}  // namespace kiv::json
