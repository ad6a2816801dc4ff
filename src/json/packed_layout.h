// The bytes of a packed value, as the builder writes them and the store reads them back.
//
// The bytes of one value, little-endian:
//   none, null, false, true   a tag
//   int                       a tag, then the number zigzag-coded in 7-bit groups
//   uint                      a tag, then the number in 7-bit groups
//   double                    a tag, then its 8 bytes
//   literal, string           a tag, then the length in 7-bit groups, then the bytes
//   list                      a tag, the content's length (4 bytes), then each item
//   object                    as a list, each member being its value followed by its key (a
//                             length and the bytes), in the order the document gave them
// A member's key follows its value because a reader of events learns the key of a collection
// only after the collection itself. Lengths and offsets of 4 bytes bound a run of bytes to
// kMaxBytes.
#ifndef KIV_JSON_PACKED_LAYOUT_H_
#define KIV_JSON_PACKED_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/json/value.h>

namespace kiv::json::packed_layout {

enum Tag : uint8_t {
  kNoneTag,
  kNullTag,
  kFalseTag,
  kTrueTag,
  kIntTag,
  kUintTag,
  kDoubleTag,
  kLiteralTag,
  kStringTag,
  kListTag,
  kObjectTag,
};

inline constexpr size_t kHeader = 5;  // a collection's tag and content length
inline constexpr size_t kMaxBytes = UINT32_MAX;

// A scalar (any value but a list or an object) at the end of `out`.
void PutScalar(std::string& out, const Value& scalar);
// A key (its length and bytes) at the end of `out`.
void PutKey(std::string& out, std::string_view key);
// The header of a collection at the end of `out`, its length yet to be set.
void PutHeader(std::string& out, bool object);
// Sets the length of the collection whose header starts at `at` to reach the end of `out`.
void SetLength(std::string& out, size_t at);

// Reads bytes that the functions above wrote: no check of their form.
struct Reader {
  const std::string& in;
  size_t at;

  uint8_t Tag() { return static_cast<uint8_t>(in[at++]); }
  uint64_t Varint();
  std::string_view Text();
  uint32_t U32();

  struct Member {
    std::string_view key;
    size_t at;  // the value's
  };
  // The member at `at`, and past it.
  Member NextMember();
  // Past the value at `at`.
  void Skip();
};

inline bool IsCollectionAt(const std::string& in, size_t at) {
  auto tag = static_cast<uint8_t>(in[at]);
  return tag == kListTag || tag == kObjectTag;
}
inline bool IsObjectAt(const std::string& in, size_t at) {
  return static_cast<uint8_t>(in[at]) == kObjectTag;
}

// The length of the content of the collection at `at`, and where it ends.
uint32_t ContentLength(const std::string& in, size_t at);
inline size_t ContentEnd(const std::string& in, size_t at) {
  return at + kHeader + ContentLength(in, at);
}

// How many bytes the value at `at` takes.
size_t EncodedSize(const std::string& in, size_t at);

// The scalar at `at`.
Value DecodeScalar(const std::string& in, size_t at);

}  // namespace kiv::json::packed_layout

#endif  // KIV_JSON_PACKED_LAYOUT_H_
