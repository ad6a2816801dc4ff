#include "cli/output/json_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kiv::cli::output {
namespace {

constexpr size_t kWidth = 80;

bool IsSpace(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool EndsLiteral(char c) {
  return IsSpace(c) || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '"';
}

// The end of the string token that starts at `i` (just past its closing quote): the first quote
// after an even run of backslashes. Strings are most of a reply, so quotes are found by memchr.
size_t StringEnd(std::string_view s, size_t i) {
  const char* base = s.data();
  size_t j = i + 1;
  while (j < s.size()) {
    const void* q = std::memchr(base + j, '"', s.size() - j);
    if (q == nullptr) return s.size();
    size_t pos = static_cast<size_t>(static_cast<const char*>(q) - base);
    size_t k = pos;
    while (k > i + 1 && base[k - 1] == '\\') --k;
    if ((pos - k) % 2 == 0) return pos + 1;
    j = pos + 1;
  }
  return s.size();
}

// Past this many bytes a layout that may spill hands its text to the writer.
constexpr size_t kSpillBytes = 64 << 10;

class Layout {
 public:
  Layout(std::string_view s, std::string& out, Writer* spill = nullptr)
      : s_(s), out_(out), spill_(spill), line_start_(out.size()) {}

  const base::Status& status() const { return status_; }

  void Run() {
    while (true) {
      SkipSpace();
      if (i_ >= s_.size()) return;
      size_t before = i_;
      Value(0);
      if (i_ == before) ++i_;  // a stray byte; never loop on it
      out_ += '\n';
      line_start_ = out_.size();
    }
  }

 private:
  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }

  void NewLine(int depth) {
    out_ += '\n';
    if (spill_ != nullptr && out_.size() >= kSpillBytes && status_) {
      status_ = spill_->Write(out_);
      out_.clear();
    }
    line_start_ = out_.size();
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void Scalar() {
    size_t start = i_;
    if (s_[i_] == '"') {
      i_ = StringEnd(s_, i_);
    } else {
      while (i_ < s_.size() && !EndsLiteral(s_[i_])) ++i_;
      if (i_ == start) ++i_;
    }
    out_.append(s_.substr(start, i_ - start));
  }

  // One value and everything inside it. Containers are kept on an explicit stack, so deep
  // nesting costs no native stack.
  void Value(int depth) {
    const size_t base = open_.size();
    Begin(depth);
    while (open_.size() > base) {
      if (!NextEntry()) {
        const Open done = open_.back();
        open_.pop_back();
        if (done.any) NewLine(done.depth);
        out_ += done.close;
      }
    }
  }

  // Writes a scalar or a one-line array whole, or opens a container that spans several lines.
  void Begin(int depth) {
    if (i_ >= s_.size()) return;
    if (s_[i_] == '{') {
      OpenContainer(depth, '}');
    } else if (s_[i_] == '[') {
      size_t used = out_.size() - line_start_;
      size_t left = used < kWidth ? kWidth - used : 0;
      if (left > 3) {
        std::string one_line;
        size_t end = i_;
        if (OneLine(end, left, one_line) && one_line.size() <= left) {
          out_ += one_line;
          i_ = end;
          return;
        }
      }
      OpenContainer(depth, ']');
    } else {
      Scalar();
    }
  }

  void OpenContainer(int depth, char close) {
    out_ += s_[i_++];
    open_.push_back({depth, close, false});
  }

  // Writes the next entry of the innermost open container; false when it has ended.
  bool NextEntry() {
    while (true) {
      Open& top = open_.back();
      SkipSpace();
      if (!status_) i_ = s_.size();  // the writer failed: nothing more is laid out
      if (i_ >= s_.size()) return false;
      if (s_[i_] == top.close) {
        ++i_;
        return false;
      }
      if (s_[i_] == ',') {
        ++i_;
        out_ += ',';
        continue;
      }
      const int depth = top.depth + 1;
      NewLine(depth);
      top.any = true;
      if (top.close == '}') {
        Scalar();  // the key
        SkipSpace();
        if (i_ < s_.size() && s_[i_] == ':') {
          ++i_;
          out_ += ": ";
          SkipSpace();
        }
      }
      size_t before = i_;
      Begin(depth);  // may open a container, which `top` no longer refers to safely
      if (i_ == before) ++i_;
      return true;
    }
  }

  // The array at `pos` on one line into `line`, elements joined by ", ". Fails on an object at
  // any depth or when the text grows past `max`.
  bool OneLine(size_t& pos, size_t max, std::string& line) {
    // Past `max` the line can only fail; stopping here also bounds the recursion by the width.
    if (line.size() > max) return false;
    line += '[';
    ++pos;
    bool first = true;
    while (true) {
      while (pos < s_.size() && IsSpace(s_[pos])) ++pos;
      if (pos >= s_.size()) return false;
      char c = s_[pos];
      if (c == ']') {
        ++pos;
        line += ']';
        return line.size() <= max;
      }
      if (c == ',') {
        ++pos;
        continue;
      }
      if (c == '{') return false;
      if (!first) line += ", ";
      first = false;
      if (c == '[') {
        if (!OneLine(pos, max, line)) return false;
      } else {
        size_t start = pos;
        if (c == '"') {
          pos = StringEnd(s_, pos);
        } else {
          while (pos < s_.size() && !EndsLiteral(s_[pos])) ++pos;
          if (pos == start) ++pos;
        }
        line.append(s_.substr(start, pos - start));
      }
      if (line.size() > max) return false;
    }
  }

  // A container written over several lines and not yet closed.
  struct Open {
    int depth;
    char close;
    bool any;  // an entry was written, so the close goes on a line of its own
  };

  std::string_view s_;
  std::string& out_;
  Writer* spill_;
  base::Status status_;
  std::vector<Open> open_;
  size_t i_ = 0;
  size_t line_start_;  // where the current line starts in out_, which may hold earlier text
};

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kKey = "\x1b[1m\x1b[94m";
constexpr std::string_view kString = "\x1b[32m";
constexpr std::string_view kNumber = "\x1b[33m";
constexpr std::string_view kBool = "\x1b[36m";
constexpr std::string_view kNull = "\x1b[2m";
constexpr std::string_view kBracket = "\x1b[1m";
constexpr std::string_view kEscape = "\x1b[35m";

// A string token with its escapes in their own colour.
void ColorString(std::string_view token, std::string_view color, std::string& out) {
  out += color;
  size_t i = 0;
  while (i < token.size()) {
    if (token[i] == '\\' && i + 1 < token.size()) {
      size_t len = token[i + 1] == 'u' ? 6 : 2;
      if (i + len > token.size()) len = token.size() - i;
      out += kReset;
      out += kEscape;
      out.append(token.substr(i, len));
      out += kReset;
      out += color;
      i += len;
      continue;
    }
    out += token[i++];
  }
  out += kReset;
}

}  // namespace

std::string LayOutJSON(std::string_view raw) {
  std::string out;
  AppendLayOutJSON(raw, &out);
  return out;
}

void AppendLayOutJSON(std::string_view raw, std::string* out) {
  out->reserve(out->size() + raw.size() + raw.size() / 4);
  Layout(raw, *out).Run();
}

base::Status LayOutJSONTo(std::string_view raw, std::string* out, Writer& spill) {
  out->reserve(out->size() + std::min(raw.size() + raw.size() / 4, 2 * kSpillBytes));
  Layout layout(raw, *out, &spill);
  layout.Run();
  return layout.status();
}

std::string CompactJSON(std::string_view raw) {
  std::string out;
  AppendCompactJSON(raw, &out);
  return out;
}

void AppendCompactJSON(std::string_view raw, std::string* out) {
  out->reserve(out->size() + raw.size());
  // Copies whole runs between the bytes that are dropped, not one byte at a time.
  size_t i = 0;
  while (i < raw.size()) {
    size_t start = i;
    while (i < raw.size() && raw[i] != '"' && !IsSpace(raw[i])) ++i;
    if (i < raw.size() && raw[i] == '"') i = StringEnd(raw, i);
    out->append(raw.substr(start, i - start));
    while (i < raw.size() && IsSpace(raw[i])) ++i;
  }
}

std::string ColorJSON(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      size_t end = StringEnd(s, i);
      size_t next = end;
      while (next < s.size() && (s[next] == ' ' || s[next] == '\t')) ++next;
      bool key = next < s.size() && s[next] == ':';
      ColorString(s.substr(i, end - i), key ? kKey : kString, out);
      i = end;
    } else if (c == '{' || c == '}' || c == '[' || c == ']') {
      out += kBracket;
      out += c;
      out += kReset;
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
      size_t start = i;
      while (i < s.size() && !EndsLiteral(s[i])) ++i;
      std::string_view word = s.substr(start, i - start);
      out += word == "null" ? kNull : (word == "true" || word == "false") ? kBool : kNumber;
      out += word;
      out += kReset;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace kiv::cli::output
