// Path modifiers ("@name" and "@name:arg"). Each takes the current value and builds a new one;
// a modifier applied to nothing gives nothing, and an unknown name selects nothing.
#include <algorithm>
#include <map>
#include <vector>

#include <kiv/json/path_format.h>
#include <kiv/json/path_parse.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

namespace kiv::json::path_internal {
namespace {

using Modifier = PathResult (*)(const PathResult& current, const Step& step);

// The modifier's argument as a JSON object of options; an empty one when absent or not an object.
Document Options(const Step& step) {
  // An argument that is not valid JSON, such as the bare word in @pretty:wide, is read as {} and
  // leaves the defaults in force.
  return Document::Parse(step.arg && json::Valid(*step.arg) ? std::string(*step.arg) : "{}");
}

bool BoolOption(const Document& options, std::string_view name) {
  return options.root().Get(name).Bool().value_or(false);
}

// Adds only the brackets and commas: the parts must already be JSON text, whole values for '[' and
// "key":value pairs for '{'. No parts gives [] or {}.
std::string Join(const std::vector<std::string_view>& parts, char open, char close) {
  std::string text(1, open);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ',';
    text += parts[i];
  }
  text += close;
  return text;
}

// "key":value as written.
std::string_view MemberText(View member) {
  std::string_view bytes = member.data()->bytes;
  // The span runs from the key to the end of the value, so blanks around the colon stay. It needs
  // a member of an object, as an array element has no key.
  uint32_t key = member.data()->key_begin(member.index());
  return bytes.substr(key, member.data()->end(member.index()) - key);
}

PathResult This(const PathResult& current, const Step&) { return current; }

// Each key moves with its value. With duplicate keys this changes what a later key step finds,
// since that takes the first match: {"a":1,"a":2} becomes {"a":2,"a":1}. Scalars pass through
// unchanged.
PathResult Reverse(const PathResult& current, const Step&) {
  View v = current.view();
  if (!v.IsArray() && !v.IsObject()) return current;
  std::vector<std::string_view> parts;
  for (View child : v) parts.push_back(v.IsObject() ? MemberText(child) : child.RawJSON());
  std::reverse(parts.begin(), parts.end());
  return PathResult::Owned(Join(parts, v.IsObject() ? '{' : '[', v.IsObject() ? '}' : ']'));
}

PathResult UglyModifier(const PathResult& current, const Step&) {
  return PathResult::Owned(json::Ugly(current.RawJSON()));
}

PathResult PrettyModifier(const PathResult& current, const Step& step) {
  Document options = Options(step);
  View o = options.root();
  PrettyOptions pretty;
  if (o.Get("indent").IsString()) pretty.indent = o.Get("indent").String();
  if (o.Get("prefix").IsString()) pretty.prefix = o.Get("prefix").String();
  // The clamp to 0..1048576 comes before the cast, so a huge number cannot overflow int. Width 0
  // puts every element of a non-empty array on its own line.
  if (auto width = o.Get("width").Int())
    pretty.width = static_cast<int>(std::clamp<int64_t>(*width, 0, 1 << 20));
  pretty.sort_keys = BoolOption(options, "sortKeys");
  // Owned trims white space at both ends, so the newline that Pretty ends with is not part of the
  // result.
  return PathResult::Owned(Pretty(current.view(), pretty));
}

// Keys are copied with their quotes and escapes, which makes them JSON strings already. Duplicates
// are all listed, and anything but an object gives [].
PathResult Keys(const PathResult& current, const Step&) {
  std::vector<std::string_view> keys;
  if (current.view().IsObject()) {
    for (View member : current.view()) keys.push_back(member.raw_key());
  }
  return PathResult::Owned(Join(keys, '[', ']'));
}

PathResult Values(const PathResult& current, const Step&) {
  View v = current.view();
  if (v.IsArray()) return current;
  std::vector<std::string_view> values;
  if (v.IsObject()) {
    for (View member : v) values.push_back(member.RawJSON());
  }
  return PathResult::Owned(Join(values, '[', ']'));
}

PathResult Flatten(const PathResult& current, const Step& step) {
  View v = current.view();
  if (!v.IsArray()) return current;
  bool deep = BoolOption(Options(step), "deep");
  std::vector<std::string_view> parts;
  // An explicit stack of open arrays rather than recursion, so deep nesting costs no stack.
  std::vector<std::pair<View::Iterator, View::Iterator>> open;
  open.emplace_back(v.begin(), v.end());
  while (!open.empty()) {
    auto& [it, end] = open.back();
    if (it == end) {
      open.pop_back();
      continue;
    }
    View child = *it;
    // Advance before the push below: emplace_back may move the stack's storage, which would leave
    // `it` and `end` dangling, and the parent must resume after this child.
    ++it;
    // A stack of one means the child sits directly in the outer array. So [1,[2,[3]]] gives
    // [1,2,[3]], or [1,2,3] with deep set.
    if (child.IsArray() && (deep || open.size() == 1)) {
      open.emplace_back(child.begin(), child.end());
    } else {
      parts.push_back(child.RawJSON());
    }
  }
  return PathResult::Owned(Join(parts, '[', ']'));
}

// Merges an array of objects, skipping other elements: [{"a":1,"b":2},{"a":3}] gives
// {"a":3,"b":2}, or {"a":1,"b":2,"a":3} with preserve set.
PathResult JoinModifier(const PathResult& current, const Step& step) {
  View v = current.view();
  if (!v.IsArray()) return current;
  bool preserve = BoolOption(Options(step), "preserve");
  std::vector<std::string_view> parts;
  std::map<std::string, size_t> position;  // decoded key -> index in parts
  for (View element : v) {
    if (!element.IsObject()) continue;
    for (View member : element) {
      if (preserve) {
        parts.push_back(MemberText(member));
        continue;
      }
      // A later member replaces the value of an earlier one of the same name in its place.
      auto [it, added] = position.emplace(member.key(), parts.size());
      if (added) {
        parts.push_back(MemberText(member));
      } else {
        parts[it->second] = MemberText(member);
      }
    }
  }
  return PathResult::Owned(Join(parts, '{', '}'));
}

PathResult ValidModifier(const PathResult& current, const Step&) {
  return json::Valid(current.RawJSON()) ? current : PathResult();
}

// Quotes the raw text, so a string is quoted a second time: "a" becomes "\"a\"". FromStr undoes
// this.
PathResult ToStr(const PathResult& current, const Step&) {
  return PathResult::Owned(QuotedString(current.RawJSON()));
}

PathResult FromStr(const PathResult& current, const Step&) {
  if (current.kind() != Kind::kString) return {};
  std::string text = current.view().String();
  // The decoded text must itself be JSON: the string "[1,2]" becomes an array, while "hi" selects
  // nothing.
  if (!json::Valid(text)) return {};
  return PathResult::Owned(std::move(text));
}

// Turns an object of columns into an array of rows: {"id":[1,2],"n":["x"]} gives
// [{"id":1,"n":"x"},{"id":2}]. Members that are not arrays are ignored, and a short column is left
// out of the later rows.
PathResult Group(const PathResult& current, const Step&) {
  View v = current.view();
  if (!v.IsObject()) return {};
  struct Column {
    std::string_view key;
    std::vector<View> values;
  };
  std::vector<Column> columns;
  size_t rows = 0;
  for (View member : v) {
    if (!member.IsArray()) continue;
    columns.push_back({member.raw_key(), std::vector<View>(member.begin(), member.end())});
    rows = std::max(rows, columns.back().values.size());
  }
  std::vector<std::string> objects(rows);
  std::vector<std::string_view> row_parts;
  for (size_t r = 0; r < rows; ++r) {
    std::string text = "{";
    for (const Column& c : columns) {
      if (r >= c.values.size()) continue;
      if (text.size() > 1) text += ',';
      text += c.key;
      text += ':';
      text += c.values[r].RawJSON();
    }
    text += '}';
    objects[r] = std::move(text);
  }
  // These views point into `objects`, so they are taken only once every row has its final text.
  for (const std::string& o : objects) row_parts.push_back(o);
  return PathResult::Owned(Join(row_parts, '[', ']'));
}

// Every value that the argument path selects in any object at any depth, in document order.
PathResult Dig(const PathResult& current, const Step& step) {
  if (!step.arg || step.arg->empty()) return {};
  View v = current.view();
  const DocumentData& data = *v.data();
  std::vector<PathResult> found;
  uint32_t end = data.next(v.index());
  // The scan enters nested values, including those inside a match: @dig:id on
  // {"id":1,"c":{"id":2}} gives [1,2].
  for (uint32_t i = v.index(); i < end; i = data.following(i)) {
    if (data.kind(i) != Kind::kObject) continue;
    PathResult r = Eval(current.Within(View(v.data(), i)), *step.arg);
    if (r.exists()) found.push_back(std::move(r));
  }
  // The parts are views, and a constructed result owns its text, so `found` has to stay alive
  // until Join has copied them.
  std::vector<std::string_view> parts;
  for (const PathResult& r : found) parts.push_back(r.RawJSON());
  return PathResult::Owned(Join(parts, '[', ']'));
}

struct Entry {
  std::string_view name;
  Modifier apply;
};

// ModifierStep reads a name as ASCII letters, digits and underscores, so an entry spelled with
// anything else could not be reached. The match is case-sensitive.
constexpr Entry kModifiers[] = {
    {"this", This},
    {"reverse", Reverse},
    {"ugly", UglyModifier},
    {"pretty", PrettyModifier},
    {"keys", Keys},
    {"values", Values},
    {"flatten", Flatten},
    {"join", JoinModifier},
    {"valid", ValidModifier},
    {"tostr", ToStr},
    {"fromstr", FromStr},
    {"group", Group},
    {"dig", Dig},
};

}  // namespace

// The check here lets each modifier assume that it has a value; Dig relies on it when it
// dereferences the document data.
PathResult ApplyModifier(const PathResult& current, const Step& step) {
  if (!current.exists()) return {};
  for (const Entry& entry : kModifiers) {
    if (entry.name == step.inner) return entry.apply(current, step);
  }
  return {};
}

}  // namespace kiv::json::path_internal
