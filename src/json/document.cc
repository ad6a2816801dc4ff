#include "json/document.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "json/unescape.h"

namespace json {
namespace {

// Byte classes of the indexer, one table lookup per byte on the hot paths.
enum : uint8_t { kSpace = 1, kNumberByte = 2, kLetter = 4 };

constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\n'] = t['\r'] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNumberByte;
  t['-'] = t['+'] = t['.'] = t['e'] = t['E'] = kNumberByte;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kLetter;
  return t;
}();

inline bool Is(uint8_t c, uint8_t cls) { return (kClass[c] & cls) != 0; }

// One pass over the text, building the node index. It never fails: where the text stops being
// JSON, indexing stops and every container still open ends at the end of the input, so a reader
// sees everything that came before the fault.
class Indexer {
 public:
  Indexer(std::string_view text, std::vector<Node>& nodes)
      : s_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()), nodes_(nodes) {}

  void Run() {
    SkipSpace();
    if (i_ >= n_ || !StartValue(0, 0)) {
      if (nodes_.empty()) nodes_.push_back(Node{Kind::kNull, 0, 0, 0, 0, 1, 0});
      CloseAll();
      return;
    }
    // A root container runs to the end of the input, trailing bytes included.
    while (!open_.empty()) {
      if (!Step()) break;
    }
    CloseAll();
    if (nodes_[0].kind == Kind::kArray || nodes_[0].kind == Kind::kObject) {
      nodes_[0].end = static_cast<uint32_t>(n_);
    }
  }

 private:
  void SkipSpace() {
    while (i_ < n_ && Is(s_[i_], kSpace)) ++i_;
  }

  uint32_t Push(Kind kind, size_t begin, size_t end, uint32_t kb, uint32_t ke) {
    if (!open_.empty()) ++nodes_[open_.back()].size;
    auto index = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(
        Node{kind, static_cast<uint32_t>(begin), static_cast<uint32_t>(end), kb, ke, index + 1, 0});
    return index;
  }

  // Finds the closing quote of the string whose opening quote is at `at`; n_ when unterminated.
  size_t StringEnd(size_t at) const {
    size_t j = at + 1;
    for (;;) {
      const void* q = std::memchr(s_ + j, '"', n_ - j);
      if (q == nullptr) return n_;
      size_t pos = static_cast<const uint8_t*>(q) - s_;
      size_t slashes = 0;
      while (pos - slashes > at + 1 && s_[pos - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return pos;
      j = pos + 1;
    }
  }

  // Indexes the value at i_ (white space already skipped). False when no value starts here.
  bool StartValue(uint32_t kb, uint32_t ke) {
    size_t begin = i_;
    uint8_t c = s_[i_];
    switch (c) {
      case '{':
      case '[': {
        uint32_t index = Push(c == '{' ? Kind::kObject : Kind::kArray, begin, begin, kb, ke);
        open_.push_back(index);
        ++i_;
        SkipSpace();
        const uint8_t close = c == '{' ? '}' : ']';
        if (i_ < n_ && s_[i_] == close) {
          Close();
        } else {
          // The first entry is read by the next Step, so nesting costs no native stack.
          expect_entry_ = true;
        }
        return true;
      }
      case '"': {
        size_t close = StringEnd(begin);
        if (close >= n_) {
          Push(Kind::kString, begin, n_, kb, ke);
          i_ = n_;
          return false;
        }
        i_ = close + 1;
        Push(Kind::kString, begin, i_, kb, ke);
        return true;
      }
      case 't':
      case 'f':
      case 'n': {
        while (i_ < n_ && Is(s_[i_], kLetter)) ++i_;
        Push(c == 't' ? Kind::kTrue : c == 'f' ? Kind::kFalse : Kind::kNull, begin, i_, kb, ke);
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          while (i_ < n_ && Is(s_[i_], kNumberByte)) ++i_;
          Push(Kind::kNumber, begin, i_, kb, ke);
          return true;
        }
        return false;
    }
  }

  // Reads `"key" :` and the value after it.
  bool StartMember() {
    if (i_ >= n_ || s_[i_] != '"') return false;
    size_t close = StringEnd(i_);
    if (close >= n_) return false;
    auto kb = static_cast<uint32_t>(i_);
    auto ke = static_cast<uint32_t>(close + 1);
    i_ = close + 1;
    SkipSpace();
    if (i_ >= n_ || s_[i_] != ':') return false;
    ++i_;
    SkipSpace();
    return i_ < n_ && StartValue(kb, ke);
  }

  void Close() {
    uint32_t index = open_.back();
    open_.pop_back();
    nodes_[index].end = static_cast<uint32_t>(i_ + 1);
    nodes_[index].next = static_cast<uint32_t>(nodes_.size());
    ++i_;
  }

  // After a value inside the innermost open container: a comma and the next entry, or the end.
  bool Step() {
    SkipSpace();
    if (i_ >= n_) return false;
    uint32_t parent = open_.back();
    bool object = nodes_[parent].kind == Kind::kObject;
    if (expect_entry_) {
      expect_entry_ = false;
      return object ? StartMember() : StartValue(0, 0);
    }
    uint8_t c = s_[i_];
    if (c == ',') {
      ++i_;
      SkipSpace();
      if (object) return StartMember();
      return i_ < n_ && StartValue(0, 0);
    }
    if (c == static_cast<uint8_t>(object ? '}' : ']')) {
      Close();
      return true;
    }
    return false;
  }

  void CloseAll() {
    while (!open_.empty()) {
      uint32_t index = open_.back();
      open_.pop_back();
      nodes_[index].end = static_cast<uint32_t>(n_);
      nodes_[index].next = static_cast<uint32_t>(nodes_.size());
    }
  }

  const uint8_t* s_;
  size_t n_;
  size_t i_ = 0;
  std::vector<Node>& nodes_;
  std::vector<uint32_t> open_;
  bool expect_entry_ = false;  // a container was just opened and is not empty
};

// The text of an integer literal: an optional minus and digits only.
bool IsIntegerLiteral(std::string_view t) {
  size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

}  // namespace

Document Document::Parse(std::string bytes) {
  Document doc;
  doc.data_->bytes = std::move(bytes);
  std::string_view text = doc.data_->bytes;
  auto& nodes = doc.data_->nodes;
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    // Offsets are 32 bits; such a text is not indexed at all rather than indexed wrongly.
    nodes.push_back(Node{Kind::kNull, 0, 0, 0, 0, 1, 0});
    return doc;
  }
  // Replies hold a node per 10 to 20 bytes. Reserving more than that costs only address space
  // (pages are touched as nodes fill them) and spares regrowth copies of a large index.
  nodes.reserve(text.size() / 8 + 4);
  Indexer(text, nodes).Run();
  return doc;
}

Kind View::kind() const { return data_ == nullptr ? Kind::kNull : node().kind; }

std::string_view View::RawJSON() const {
  if (data_ == nullptr) return {};
  const Node& n = node();
  return std::string_view(data_->bytes).substr(n.begin, n.end - n.begin);
}

std::string_view View::raw_key() const {
  if (data_ == nullptr) return {};
  const Node& n = node();
  return std::string_view(data_->bytes).substr(n.key_begin, n.key_end - n.key_begin);
}

std::string View::key() const { return UnquoteString(raw_key()); }

View View::Get(std::string_view key) const {
  if (!IsObject()) return View();
  const Node& parent = node();
  std::string_view bytes = data_->bytes;
  uint32_t found = 0;
  bool any = false;
  for (uint32_t i = index_ + 1; i < parent.next; i = data_->nodes[i].next) {
    const Node& child = data_->nodes[i];
    std::string_view raw = bytes.substr(child.key_begin, child.key_end - child.key_begin);
    if (raw.size() < 2) continue;
    std::string_view inner = raw.substr(1, raw.size() - 2);
    bool match =
        inner.find('\\') == std::string_view::npos ? inner == key : UnquoteString(raw) == key;
    if (match) {
      found = i;
      any = true;
    }
  }
  return any ? View(data_, found) : View();
}

size_t View::size() const {
  if (data_ == nullptr) return 0;
  return node().size;
}

View View::operator[](size_t index) const {
  for (View child : *this) {
    if (index-- == 0) return child;
  }
  return View();
}

View::Iterator& View::Iterator::operator++() {
  index_ = data_->nodes[index_].next;
  return *this;
}

View::Iterator View::begin() const {
  if (data_ == nullptr) return Iterator(nullptr, 0);
  const Node& n = node();
  if (n.kind != Kind::kArray && n.kind != Kind::kObject) return Iterator(data_, n.next);
  return Iterator(data_, index_ + 1);
}

View::Iterator View::end() const {
  if (data_ == nullptr) return Iterator(nullptr, 0);
  return Iterator(data_, node().next);
}

std::string View::String() const {
  if (!IsString()) return {};
  return UnquoteString(RawJSON());
}

std::optional<double> View::Double() const {
  if (!IsNumber()) return std::nullopt;
  std::string_view t = RawJSON();
  double value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as an infinity and too small as zero, as a rounding reader gives them.
    size_t e = t.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
    bool negative = t[0] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

namespace {

template <class T>
std::optional<T> ReadInteger(std::string_view t) {
  if (IsIntegerLiteral(t)) {
    T value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return value;
  }
  // 1e3 or 2.0: whole numbers written another way still read as integers.
  double d = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  if (d != std::trunc(d)) return std::nullopt;
  // The bounds as doubles: the maximum rounds up to 2^63 or 2^64, which is out of range.
  if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d >= static_cast<double>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(d);
}

}  // namespace

std::optional<int64_t> View::Int() const {
  if (!IsNumber()) return std::nullopt;
  return ReadInteger<int64_t>(RawJSON());
}

std::optional<uint64_t> View::Uint() const {
  if (!IsNumber()) return std::nullopt;
  std::string_view t = RawJSON();
  if (!t.empty() && t[0] == '-') {
    auto v = ReadInteger<int64_t>(t);
    if (v && *v == 0) return 0;
    return std::nullopt;
  }
  return ReadInteger<uint64_t>(t);
}

std::optional<bool> View::Bool() const {
  if (!exists()) return std::nullopt;
  if (kind() == Kind::kTrue) return true;
  if (kind() == Kind::kFalse) return false;
  return std::nullopt;
}

}  // namespace json
