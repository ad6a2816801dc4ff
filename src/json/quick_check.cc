#include "kiv/json/quick_check.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kiv/base/ascii.h>
#include <kiv/json/node_tag.h>

namespace kiv::json::internal {
namespace {

// Deep nesting is rare; past this the Scanner decides and names the fault.
constexpr size_t kMaxDepth = 128;

// Bytes a string takes as they are: anything but a quote, a backslash or a control byte.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Whether any of the eight bytes of `w` is a quote, a backslash or a control byte: the
// zero-byte test run on the word three ways, so plain text is passed over a word at a time.
inline bool HasStringStop(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t slash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w)) &
         kHigh;
}

// With kIndex the check also writes the index Document::Parse builds (document.h), so a reply
// that must be checked is read once; without it the index code compiles away. `key` is where the
// member key of the value being read starts, null outside objects.
template <bool kIndex>
class Checker {
 public:
  Checker(std::string_view src, std::vector<Node>* nodes)
      : begin_(src.data()), p_(src.data()), end_(src.data() + src.size()), nodes_(nodes) {}

  bool Run() {
    SkipSpace();
    if (!Values()) return false;
    SkipSpace();
    if (p_ != end_) return false;
    if constexpr (kIndex) {
      // A root container runs to the end of the input, trailing white space included.
      if (static_cast<Kind>((*nodes_)[0].tag & 7) >= Kind::kArray) {
        (*nodes_)[1].begin = Offset(end_);
      }
    }
    return true;
  }

 private:
  // A container being read: its first slot, and whether it is an object.
  struct Open {
    uint32_t index;
    bool object;
  };

  // Reads the one value at p_ and everything in it. Containers are followed on a stack of
  // their own rather than by recursion, so a small stack is safe whatever the nesting.
  bool Values() {
    std::array<Open, kMaxDepth> open;
    size_t depth = 0;
    const char* key = nullptr;  // where the member key of the next value starts
    while (true) {
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        if (depth == kMaxDepth) return false;
        const bool object = c == '{';
        const uint32_t index = OpenContainer(object ? Kind::kObject : Kind::kArray, key);
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          CloseEmpty(index);
        } else {
          open[depth++] = Open{index, object};
          key = nullptr;
          if (object && !MemberKey(&key)) return false;
          continue;  // the container's first value
        }
      } else if (!Scalar(key)) {
        return false;
      }
      // After a value: close what ends here, then go on to the next value, if any.
      while (true) {
        if (depth == 0) return true;
        SkipSpace();
        if (p_ == end_) return false;
        const Open& top = open[depth - 1];
        if (*p_ == (top.object ? '}' : ']')) {
          ++p_;
          Close(top.index);
          --depth;
          continue;
        }
        if (*p_ != ',') return false;
        ++p_;
        SkipSpace();
        key = nullptr;
        if (top.object && !MemberKey(&key)) return false;
        break;
      }
    }
  }

  // A member's key and colon, leaving p_ at its value; `key` is where the key starts.
  bool MemberKey(const char** key) {
    *key = p_;
    if (p_ == end_ || *p_ != '"' || !String()) return false;
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    SkipSpace();
    return true;
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  uint32_t Offset(const char* at) const { return static_cast<uint32_t>(at - begin_); }

  void PushScalar(Kind kind, const char* key) {
    if constexpr (kIndex) {
      nodes_->push_back(Node{Offset(p_), Tag(kind, key == nullptr ? 0 : p_ - key)});
    }
  }

  // The container's two slots; Close fills in the second when its end is known.
  uint32_t OpenContainer(Kind kind, const char* key) {
    if constexpr (kIndex) {
      auto index = static_cast<uint32_t>(nodes_->size());
      nodes_->push_back(Node{Offset(p_), Tag(kind, key == nullptr ? 0 : p_ - key)});
      nodes_->push_back(Node{Offset(p_), index + 2});
      return index;
    }
    return 0;
  }

  // Called with p_ just past the closing bracket.
  void Close(uint32_t index) {
    if constexpr (kIndex) {
      (*nodes_)[index + 1] = Node{Offset(p_), static_cast<uint32_t>(nodes_->size())};
    }
  }

  // An empty container inside another keeps its first slot alone (node_tag.h).
  void CloseEmpty(uint32_t index) {
    if constexpr (kIndex) {
      if (index == 0) return Close(index);
      nodes_->pop_back();
      (*nodes_)[index].tag |= DocumentData::kOneSlotContainer;
    }
  }

  bool Scalar(const char* key) {
    switch (*p_) {
      case '"':
        PushScalar(Kind::kString, key);
        return String();
      case 't':
        PushScalar(Kind::kTrue, key);
        return Word("true");
      case 'f':
        PushScalar(Kind::kFalse, key);
        return Word("false");
      case 'n':
        PushScalar(Kind::kNull, key);
        return Word("null");
      default:
        PushScalar(Kind::kNumber, key);
        return Number();
    }
  }

  bool String() {
    ++p_;
    while (true) {
      while (end_ - p_ >= 8) {
        uint64_t w;
        std::memcpy(&w, p_, 8);
        if (HasStringStop(w)) break;
        p_ += 8;
      }
      while (p_ < end_ && kPlainStringByte[static_cast<uint8_t>(*p_)]) ++p_;
      if (p_ == end_) return false;
      if (*p_ == '"') return ++p_, true;
      if (*p_ != '\\') return false;  // a control byte
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p_;
          break;
        case 'u':
          if (end_ - p_ < 5 || !base::IsAsciiHexDigit(p_[1]) || !base::IsAsciiHexDigit(p_[2]) ||
              !base::IsAsciiHexDigit(p_[3]) || !base::IsAsciiHexDigit(p_[4])) {
            return false;
          }
          p_ += 5;
          break;
        default:
          return false;
      }
    }
  }

  // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?; what may follow is the caller's check.
  bool Number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !base::IsAsciiDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && base::IsAsciiDigit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!Digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Digits() {
    const char* start = p_;
    while (p_ < end_ && base::IsAsciiDigit(*p_)) ++p_;
    return p_ != start;
  }

  bool Word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<Node>* nodes_;
};

}  // namespace

bool QuickValid(std::string_view src) { return Checker<false>(src, nullptr).Run(); }

bool QuickValidIndexed(std::string_view src, std::vector<Node>& nodes) {
  return Checker<true>(src, &nodes).Run();
}

}  // namespace kiv::json::internal
