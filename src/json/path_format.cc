/*
 * Lays out JSON text in two ways. Ugly is a plain byte scan that needs no parsed value, while
 * Pretty walks a View with a PrettyWriter, which recurses through objects and arrays and appends
 * to one string. The writer remembers where the current output line began, because an array stays
 * on one line only if it fits the columns left there. Values nested too deep to lay out go through
 * Ugly instead.
 */
#include "kiv/json/path_format.h"

#include <algorithm>
#include <vector>

#include <kiv/json/unescape.h>

namespace kiv::json {
namespace {

// Beyond this nesting the layout stops recursing and writes the rest compacted, so a hostile
// reply cannot exhaust the stack; the text stays valid JSON.
constexpr int kMaxLayoutDepth = 512;

// Walks the index entries from the array to the end of its subtree, so an object inside a nested
// array counts too: [1, [{}]] gives true.
bool HoldsObject(View array) {
  const DocumentData* data = array.data();
  uint32_t end = data->next(array.index());
  for (uint32_t i = data->following(array.index()); i < end; i = data->following(i)) {
    if (data->kind(i) == Kind::kObject) return true;
  }
  return false;
}

// Good for one Run: out_ is moved away at the end and line_start_ is not reset. The options are
// held by reference and must outlive the writer.
class PrettyWriter {
 public:
  explicit PrettyWriter(const PrettyOptions& options) : options_(options) {}

  std::string Run(View value) {
    out_ = options_.prefix;
    Value(value, 0);
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Value(View v, int depth) {
    if (depth > kMaxLayoutDepth) {
      out_ += Ugly(v.RawJSON());
      return;
    }
    switch (v.kind()) {
      case Kind::kObject:
        Object(v, depth);
        break;
      case Kind::kArray:
        Array(v, depth);
        break;
      default:
        out_ += v.RawJSON();
    }
  }

  void Object(View v, int depth) {
    if (v.size() == 0) {
      out_ += "{}";
      return;
    }
    std::vector<View> members(v.begin(), v.end());
    if (options_.sort_keys) {
      // Compares decoded keys, though each key is written as spelled. A stable sort keeps members
      // with equal keys in document order.
      std::stable_sort(members.begin(), members.end(),
                       [](const View& a, const View& b) { return a.key() < b.key(); });
    }
    out_ += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      NewLine(depth + 1);
      out_ += members[i].raw_key();
      out_ += ": ";
      Value(members[i], depth + 1);
      if (i + 1 < members.size()) out_ += ',';
    }
    NewLine(depth);
    out_ += '}';
  }

  void Array(View v, int depth) {
    if (v.size() == 0) {
      out_ += "[]";
      return;
    }
    size_t column = out_.size() - line_start_;
    size_t width = options_.width < 0 ? 0 : static_cast<size_t>(options_.width);
    // This test also keeps the subtraction below from wrapping. With width 80, an array starting
    // at column 76 has a room of 4 and is tried; at column 77 it is broken up.
    if (column + 4 <= width && !HoldsObject(v)) {
      std::string line;
      size_t room = width - column;
      // OneLine checks the room before it appends, so its last piece can overshoot and the
      // finished line is measured again.
      if (OneLine(v, line, depth, room) && line.size() <= room) {
        out_ += line;
        return;
      }
    }
    out_ += '[';
    size_t i = 0, n = v.size();
    for (View element : v) {
      NewLine(depth + 1);
      Value(element, depth + 1);
      if (++i < n) out_ += ',';
    }
    NewLine(depth);
    out_ += ']';
  }

  // An array holding no object, on one line: "[1, [2, 3], "x"]". Gives up (false) as soon as
  // the line outgrows `room`, so a long array costs no more than the width.
  bool OneLine(View v, std::string& line, int depth, size_t room) {
    if (line.size() > room || depth > kMaxLayoutDepth) return false;
    if (v.kind() != Kind::kArray) {
      line += v.RawJSON();
      return true;
    }
    line += '[';
    bool first = true;
    for (View element : v) {
      if (!first) line += ", ";
      first = false;
      if (!OneLine(element, line, depth + 1, room)) return false;
    }
    line += ']';
    return true;
  }

  void NewLine(int depth) {
    out_ += '\n';
    // Taken before the prefix and indent are written, so both count towards the width.
    line_start_ = out_.size();
    out_ += options_.prefix;
    for (int i = 0; i < depth; ++i) out_ += options_.indent;
  }

  const PrettyOptions& options_;
  std::string out_;
  size_t line_start_ = 0;
};

}  // namespace

std::string Ugly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  // Copies whole runs (a string, or bytes between blanks) at a time.
  while (i < n) {
    char c = text[i];
    size_t j = i + 1;
    if (c == '"') {
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      // Takes in the closing quote. The clamp is for an unclosed string, where j can already be at
      // or past the end.
      j = std::min(j + 1, n);
    } else if (static_cast<unsigned char>(c) <= ' ') {
      i = j;
      continue;
    } else {
      while (j < n && text[j] != '"' && static_cast<unsigned char>(text[j]) > ' ') ++j;
    }
    out.append(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string Pretty(View value, const PrettyOptions& options) {
  if (!value.exists() || value.RawJSON().empty()) return {};
  return PrettyWriter(options).Run(value);
}

}  // namespace kiv::json
