#include "kiv/json/document.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <kiv/json/node_tag.h>
#include <kiv/json/quick_check.h>
#include <kiv/json/scanner.h>
#include <kiv/json/unescape.h>

namespace kiv::json {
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

using internal::kEmptySpan;
using internal::KeyGap;
using internal::kGapFar;
using internal::Tag;

// Finds the closing quote of the string whose opening quote is at `at`; n when unterminated.
size_t StringEnd(const uint8_t* s, size_t n, size_t at) {
  size_t j = at + 1;
  for (;;) {
    const void* q = std::memchr(s + j, '"', n - j);
    if (q == nullptr) return n;
    size_t pos = static_cast<const uint8_t*>(q) - s;
    size_t slashes = 0;
    while (pos - slashes > at + 1 && s[pos - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return pos;
    j = pos + 1;
  }
}

// One pass over the text, building the node index. It never fails: where the text stops being
// JSON, indexing stops and every container still open ends at the end of the input, so a reader
// sees everything that came before the fault.
class Indexer {
 public:
  Indexer(std::string_view text, std::vector<Node>& nodes)
      : s_(reinterpret_cast<const uint8_t*>(text.data())), n_(text.size()), nodes_(nodes) {}

  void Run() {
    SkipSpace();
    if (i_ >= n_ || !StartValue(0)) {
      if (nodes_.empty()) nodes_.push_back(Node{0, Tag(Kind::kNull, 0) | kEmptySpan});
      CloseAll();
      return;
    }
    // A root container runs to the end of the input, trailing bytes included.
    while (!open_.empty()) {
      if (!Step()) break;
    }
    CloseAll();
    if (IsContainer(0)) nodes_[1].begin = static_cast<uint32_t>(n_);
  }

 private:
  void SkipSpace() {
    while (i_ < n_ && Is(s_[i_], kSpace)) ++i_;
  }

  bool IsContainer(uint32_t index) const {
    return static_cast<Kind>(nodes_[index].tag & 7) >= Kind::kArray;
  }

  // `key` is the offset of the member key's opening quote, or 0 outside objects (a key never
  // starts a text that holds an object).
  void PushScalar(Kind kind, size_t begin, size_t key) {
    nodes_.push_back(Node{static_cast<uint32_t>(begin), Tag(kind, key == 0 ? 0 : begin - key)});
  }

  // Indexes the value at i_ (white space already skipped). False when no value starts here.
  bool StartValue(size_t key) {
    size_t begin = i_;
    uint8_t c = s_[i_];
    switch (c) {
      case '{':
      case '[': {
        auto index = static_cast<uint32_t>(nodes_.size());
        Kind kind = c == '{' ? Kind::kObject : Kind::kArray;
        nodes_.push_back(Node{static_cast<uint32_t>(begin), Tag(kind, key == 0 ? 0 : begin - key)});
        nodes_.push_back(Node{static_cast<uint32_t>(begin), index + 2});
        open_.push_back(index);
        ++i_;
        SkipSpace();
        const uint8_t close = c == '{' ? '}' : ']';
        if (i_ < n_ && s_[i_] == close) {
          CloseEmpty();
        } else {
          // The first entry is read by the next Step, so nesting costs no native stack.
          expect_entry_ = true;
        }
        return true;
      }
      case '"': {
        size_t close = StringEnd(s_, n_, begin);
        PushScalar(Kind::kString, begin, key);
        if (close >= n_) {
          i_ = n_;
          return false;
        }
        i_ = close + 1;
        return true;
      }
      case 't':
      case 'f':
      case 'n': {
        while (i_ < n_ && Is(s_[i_], kLetter)) ++i_;
        PushScalar(c == 't' ? Kind::kTrue : c == 'f' ? Kind::kFalse : Kind::kNull, begin, key);
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          while (i_ < n_ && Is(s_[i_], kNumberByte)) ++i_;
          PushScalar(Kind::kNumber, begin, key);
          return true;
        }
        return false;
    }
  }

  // Reads `"key" :` and the value after it.
  bool StartMember() {
    if (i_ >= n_ || s_[i_] != '"') return false;
    size_t close = StringEnd(s_, n_, i_);
    if (close >= n_) return false;
    size_t key = i_;
    i_ = close + 1;
    SkipSpace();
    if (i_ >= n_ || s_[i_] != ':') return false;
    ++i_;
    SkipSpace();
    return i_ < n_ && StartValue(key);
  }

  void Close() {
    uint32_t index = open_.back();
    open_.pop_back();
    nodes_[index + 1] = Node{static_cast<uint32_t>(i_ + 1), static_cast<uint32_t>(nodes_.size())};
    ++i_;
  }

  // An empty container inside another keeps its first slot alone (node_tag.h).
  void CloseEmpty() {
    uint32_t index = open_.back();
    if (index == 0) return Close();
    open_.pop_back();
    nodes_.pop_back();
    nodes_[index].tag |= DocumentData::kOneSlotContainer;
    ++i_;
  }

  // After a value inside the innermost open container: a comma and the next entry, or the end.
  bool Step() {
    SkipSpace();
    if (i_ >= n_) return false;
    uint32_t parent = open_.back();
    bool object = static_cast<Kind>(nodes_[parent].tag & 7) == Kind::kObject;
    if (expect_entry_) {
      expect_entry_ = false;
      return object ? StartMember() : StartValue(0);
    }
    uint8_t c = s_[i_];
    if (c == ',') {
      ++i_;
      SkipSpace();
      if (object) return StartMember();
      return i_ < n_ && StartValue(0);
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
      nodes_[index + 1] = Node{static_cast<uint32_t>(n_), static_cast<uint32_t>(nodes_.size())};
    }
  }

  const uint8_t* s_;
  size_t n_;
  size_t i_ = 0;
  std::vector<Node>& nodes_;
  std::vector<uint32_t> open_;
  bool expect_entry_ = false;  // a container was just opened and is not empty
};

// Where `text` starts and ends without the JSON white space around it.
std::pair<size_t, size_t> ValueExtent(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && Is(static_cast<uint8_t>(text[end - 1]), kSpace)) --end;
  size_t lead = 0;
  while (lead < end && Is(static_cast<uint8_t>(text[lead]), kSpace)) ++lead;
  return {lead, end};
}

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

namespace internal {

void IndexLeniently(std::string_view src, std::vector<Node>& nodes) { Indexer(src, nodes).Run(); }

}  // namespace internal

namespace {

// Indexes `d.bytes` into `d.nodes`, which start empty. With `try_checking` the checking indexer
// goes first: nearly every text is valid JSON, and it reads one faster than the lenient indexer
// while noting that it is valid; the lenient one reads whatever it refuses.
void Index(DocumentData& d, bool try_checking) {
  std::string_view text = d.bytes;
  auto& nodes = d.nodes;
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    // Offsets are 32 bits; such a text is not indexed at all rather than indexed wrongly.
    nodes.push_back(Node{0, Tag(Kind::kNull, 0) | kEmptySpan});
    return;
  }
  // Replies hold a slot per 8 to 15 bytes. Reserving more than that costs only address space
  // (pages are touched as slots fill them) and spares regrowth copies of a large index.
  nodes.reserve(text.size() / 4 + 4);
  if (try_checking && internal::QuickValidIndexed(text, nodes)) {
    d.checked = true;
    return;
  }
  nodes.clear();
  internal::IndexLeniently(text, nodes);
}

}  // namespace

Document Document::Parse(std::string bytes) {
  Document doc;
  doc.data_->bytes = std::move(bytes);
  Index(*doc.data_, /*try_checking=*/true);
  return doc;
}

base::Result<Document> Document::ParseValid(std::string bytes, bool trim_space) {
  Document doc;
  std::string& text = doc.data_->bytes;
  text = std::move(bytes);
  auto& nodes = doc.data_->nodes;
  bool indexed = false;
  if (text.size() < std::numeric_limits<uint32_t>::max()) {
    nodes.reserve(text.size() / 4 + 4);  // as in Index
    indexed = internal::QuickValidIndexed(text, nodes);
  }
  if (!indexed) {
    // A fault, nesting deeper than the quick check follows, or a text too long to index: the
    // Scanner names the fault, and valid text is indexed the lenient way.
    KIV_RETURN_IF_ERROR(Validate(text));
    if (trim_space) {
      auto [lead, end] = ValueExtent(text);
      text.erase(end);
      text.erase(0, lead);
    }
    // The checking indexer has just refused this text: it is not asked again.
    nodes.clear();
    Index(*doc.data_, /*try_checking=*/false);
    // A text too long to index has an empty null root, which does not stand for it.
    doc.data_->checked = text.size() < std::numeric_limits<uint32_t>::max();
    return doc;
  }
  doc.data_->checked = true;
  if (!trim_space) return doc;
  auto [lead, end] = ValueExtent(text);
  if (lead == 0 && end == text.size()) return doc;
  text.erase(end);
  text.erase(0, lead);
  // Each slot's `begin` is an offset: a value's first byte, or a container's end.
  for (Node& node : nodes) node.begin -= static_cast<uint32_t>(lead);
  if (doc.data_->container(0)) nodes[1].begin = static_cast<uint32_t>(text.size());
  return doc;
}

uint32_t DocumentData::ScalarEnd(uint32_t i) const {
  // The indexer's own rules again, so the span is the one it read.
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  const Node& node = nodes[i];
  size_t at = node.begin;
  switch (kind(i)) {
    case Kind::kString: {
      size_t close = StringEnd(s, n, at);
      return static_cast<uint32_t>(close < n ? close + 1 : n);
    }
    case Kind::kNumber:
      while (at < n && Is(s[at], kNumberByte)) ++at;
      return static_cast<uint32_t>(at);
    default:
      if (node.tag & kEmptySpan) return node.begin;
      while (at < n && Is(s[at], kLetter)) ++at;
      return static_cast<uint32_t>(at);
  }
}

uint32_t DocumentData::key_end(uint32_t i) const {
  if (KeyGap(nodes[i].tag) == 0) return 0;
  // Only white space and the colon stand between a key's closing quote and its value.
  uint32_t at = nodes[i].begin;
  while (bytes[at - 1] != '"') --at;
  return at;
}

uint32_t DocumentData::key_begin(uint32_t i) const {
  uint32_t gap = KeyGap(nodes[i].tag);
  if (gap == 0) return 0;
  if (gap < kGapFar) return nodes[i].begin - gap;
  // Back from the closing quote to the first quote not escaped: the opening one, as nothing
  // before a key is a backslash.
  uint32_t at = key_end(i) - 1;
  for (;;) {
    --at;
    if (bytes[at] != '"') continue;
    uint32_t slashes = 0;
    while (bytes[at - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return at;
  }
}

uint32_t DocumentData::EmptyEnd(uint32_t i) const {
  // Past the white space between the brackets, as the indexers read it.
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  uint32_t at = nodes[i].begin + 1;
  while (at < bytes.size() && Is(s[at], kSpace)) ++at;
  return at + 1;
}

size_t DocumentData::size(uint32_t i) const {
  size_t count = 0;
  for (uint32_t child = following(i), end = next(i); child < end; child = next(child)) ++count;
  return count;
}

Kind View::kind() const { return data_ == nullptr ? Kind::kNull : data_->kind(index_); }

std::string_view View::RawJSON() const {
  if (data_ == nullptr) return {};
  uint32_t begin = data_->begin(index_);
  return std::string_view(data_->bytes).substr(begin, data_->end(index_) - begin);
}

std::string_view View::raw_key() const {
  if (data_ == nullptr) return {};
  uint32_t begin = data_->key_begin(index_);
  return std::string_view(data_->bytes).substr(begin, data_->key_end(index_) - begin);
}

std::string View::key() const { return UnquoteString(raw_key()); }

View View::Get(std::string_view key) const {
  if (!IsObject()) return View();
  std::string_view bytes = data_->bytes;
  uint32_t found = 0;
  bool any = false;
  for (uint32_t i = data_->following(index_), end = data_->next(index_); i < end;
       i = data_->next(i)) {
    uint32_t begin = data_->key_begin(i);
    std::string_view raw = bytes.substr(begin, data_->key_end(i) - begin);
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
  return data_->size(index_);
}

View View::operator[](size_t index) const {
  for (View child : *this) {
    if (index-- == 0) return child;
  }
  return View();
}

View::Iterator& View::Iterator::operator++() {
  index_ = data_->next(index_);
  return *this;
}

View::Iterator View::begin() const {
  if (data_ == nullptr) return Iterator(nullptr, 0);
  return Iterator(data_, data_->following(index_));
}

View::Iterator View::end() const {
  if (data_ == nullptr) return Iterator(nullptr, 0);
  return Iterator(data_, data_->next(index_));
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

}  // namespace kiv::json
