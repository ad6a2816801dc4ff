/*
 * Edits work on the text itself: the object is parsed only to learn where its members stand, a
 * change is expressed as byte spans to replace, and Apply copies the bytes outside those spans as
 * they were. SetMember and SetPath check the new value, parse the object and let SetIn work out
 * the splices, while DeleteMember goes through Removal directly. Spans are offsets into the exact
 * text that was parsed, so they hold only until that text changes.
 */
#include "kiv/json/editor.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

namespace kiv::json {
namespace {

// Replaces the bytes from begin up to, but not including, end; begin equal to end makes it a pure
// insertion.
struct Splice {
  size_t begin;
  size_t end;
  std::string text;
};

// Offsets refer to the unedited text, so one pass from front to back applies them all. Splices
// must not overlap, because a begin below `at` would wrap the unsigned length. Replacing 5 to 6 of
// {"a":1} with 2 gives {"a":2}.
std::string Apply(std::string_view text, std::vector<Splice> splices) {
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + 64);
  size_t at = 0;
  for (const Splice& s : splices) {
    out.append(text.substr(at, s.begin - at));
    out += s.text;
    at = s.end;
  }
  out.append(text.substr(at));
  return out;
}

// Parse accepts faulty text, so Validate has to come first. The Document holds the same bytes as
// `text`, which is why its offsets fit the caller's text too.
base::Result<Document> ParseObject(std::string_view text) {
  KIV_RETURN_IF_ERROR(Validate(text));
  Document doc = Document::Parse(std::string(text));
  if (!doc.root().IsObject()) return base::Fail("json: cannot edit members of a non-object");
  return doc;
}

// The members of `object` with `key`, in document order.
std::vector<View> MembersNamed(View object, std::string_view key) {
  std::vector<View> found;
  for (View member : object) {
    if (member.key() == key) found.push_back(member);
  }
  return found;
}

// `"key":value` as it is inserted.
std::string MemberText(std::string_view key, std::string_view value) {
  std::string out;
  AppendString(out, key);
  out += ':';
  out += value;
  return out;
}

// The span that removes `member` and one comma next to it.
Splice Removal(View object, View member) {
  const DocumentData& data = *object.data();
  const uint32_t m = member.index();
  const uint32_t after = data.next(m);
  // With a member behind it, the span runs up to that member's key and takes the comma and spacing
  // between: removing a from {"a":1, "b":2} cuts 1 to 8 and leaves {"b":2}.
  if (after < data.next(object.index())) return {data.key_begin(m), data.key_begin(after), ""};
  // The last member: take the comma before it, when there is an earlier member.
  std::optional<uint32_t> previous;
  for (View child : object) {
    if (child.index() == m) break;
    previous = child.index();
  }
  // Removing b from the same text cuts 6 to 13 and leaves {"a":1}.
  if (previous) return {data.end(*previous), data.end(m), ""};
  return {data.key_begin(m), data.end(m), ""};
}

// The splices that make member `key` of `object` hold `value`.
std::vector<Splice> SetIn(View object, std::string_view key, std::string value) {
  std::vector<View> found = MembersNamed(object, key);
  std::vector<Splice> splices;
  if (found.empty()) {
    const DocumentData& data = *object.data();
    std::string member = MemberText(key, value);
    if (object.size() == 0) {
      size_t after_brace = data.begin(object.index()) + 1;
      splices.push_back({after_brace, after_brace, std::move(member)});
    } else {
      uint32_t last = 0;
      for (View child : object) last = child.index();
      member.insert(member.begin(), ',');
      splices.push_back({data.end(last), data.end(last), std::move(member)});
    }
    return splices;
  }
  const DocumentData& data = *object.data();
  const uint32_t last = found.back().index();
  // An earlier duplicate has a member after it, so its removal stops at the next key and cannot
  // reach into the value replaced here. Setting a to 9 in {"a":1,"b":2,"a":3} gives {"b":2,"a":9}.
  splices.push_back({data.begin(last), data.end(last), std::move(value)});
  for (size_t i = 0; i + 1 < found.size(); ++i) splices.push_back(Removal(object, found[i]));
  return splices;
}

// The value is spliced in as raw text, so anything but one complete value would alter the
// structure around it.
base::Status CheckValue(std::string_view value_json) {
  if (auto status = Validate(value_json); !status) {
    return base::Fail(base::Error::Wrap("json: invalid value", status.error()));
  }
  return {};
}

std::vector<std::string> SplitPath(std::string_view path) {
  // Starting with one key means the result is never empty: an empty path is the single key "", and
  // a..b has an empty key in the middle.
  std::vector<std::string> keys(1);
  for (size_t i = 0; i < path.size(); ++i) {
    // A backslash at the very end has nothing to escape and stays in the key.
    if (path[i] == '\\' && i + 1 < path.size()) {
      keys.back() += path[++i];
    } else if (path[i] == '.') {
      keys.emplace_back();
    } else {
      keys.back() += path[i];
    }
  }
  return keys;
}

}  // namespace

base::Result<std::string> SetMember(std::string_view object_text, std::string_view key,
                                    std::string_view value_json) {
  KIV_RETURN_IF_ERROR(CheckValue(value_json));
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(object_text));
  return Apply(object_text, SetIn(doc.root(), key, std::string(value_json)));
}

base::Result<std::string> DeleteMember(std::string_view object_text, std::string_view key) {
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(object_text));
  View root = doc.root();
  std::vector<View> found = MembersNamed(root, key);
  // Must precede the size comparison: in an empty object both counts are 0 and found.front() would
  // have no element.
  if (found.empty()) return std::string(object_text);
  if (found.size() == root.size()) {
    // Every member goes: keep the braces and what stands around them.
    const DocumentData& data = *root.data();
    return Apply(object_text,
                 {{data.key_begin(found.front().index()), data.end(found.back().index()), ""}});
  }
  // Removing members one by one from the end keeps the earlier spans valid.
  std::string text(object_text);
  for (size_t i = found.size(); i-- > 0;) {
    // Offsets move with each cut, so the text is parsed again. With the later duplicates gone,
    // now[i] is the last one left.
    Document current = Document::Parse(text);
    std::vector<View> now = MembersNamed(current.root(), key);
    text = Apply(text, {Removal(current.root(), now[i])});
  }
  return text;
}

base::Result<std::string> SetPath(std::string_view object_text, std::string_view dotted_path,
                                  std::string_view value_json) {
  KIV_RETURN_IF_ERROR(CheckValue(value_json));
  KIV_ASSIGN_OR_RETURN(auto doc, ParseObject(object_text));
  std::vector<std::string> keys = SplitPath(dotted_path);
  View object = doc.root();
  for (size_t depth = 0; depth + 1 < keys.size(); ++depth) {
    View next = object.Get(keys[depth]);
    if (next.IsObject()) {
      object = next;
      continue;
    }
    if (next.exists() && !next.IsNull()) {
      std::string quoted;
      AppendString(quoted, keys[depth], false);
      return base::Fail("json: cannot set " + std::string(dotted_path) + ": member " + quoted +
                        " is not an object");
    }
    // Build the rest of the path inside out as new objects.
    std::string nested(value_json);
    // Setting a.b.c to 1 in {"a":null} stops at depth 0; nested grows from 1 to {"c":1} to
    // {"b":{"c":1}}, which becomes the value of a.
    for (size_t k = keys.size() - 1; k > depth; --k) {
      std::string wrapped(1, '{');
      wrapped += MemberText(keys[k], nested);
      wrapped += '}';
      nested = std::move(wrapped);
    }
    return Apply(object_text, SetIn(object, keys[depth], std::move(nested)));
  }
  return Apply(object_text, SetIn(object, keys.back(), std::string(value_json)));
}

}  // namespace kiv::json
