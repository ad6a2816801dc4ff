// How a value's first index slot packs its kind and member key: shared by the two readers that
// build an index (the lenient indexer and the strict check), so both lay slots out alike.
// Internal to the json module.
#ifndef KIV_JSON_NODE_TAG_H_
#define KIV_JSON_NODE_TAG_H_

#include <cstddef>
#include <cstdint>

#include <kiv/json/document.h>

namespace kiv::json::internal {

// A value's first slot: its kind in the low bits, then a flag for a value whose raw text is empty
// (the null root of a text that is not indexed), then the key gap: how far before the value its
// member key starts, 0 outside objects. Keys of 64 KiB and more are rare and found again from
// the bytes, which costs no more than reading them.
constexpr uint32_t kKindBits = 3;
constexpr uint32_t kEmptySpan = 1u << kKindBits;
// On a container the bit marks an empty one without a second slot (DocumentData's
// kOneSlotContainer). The root keeps its two, as its end is the end of the text, trailing white
// space included.
static_assert(DocumentData::kOneSlotContainer == kEmptySpan);
constexpr uint32_t kGapShift = kKindBits + 1;
constexpr uint32_t kGapFar = 0xFFFF;

inline uint32_t Tag(Kind kind, size_t key_gap) {
  auto gap = static_cast<uint32_t>(key_gap < kGapFar ? key_gap : kGapFar);
  return static_cast<uint32_t>(kind) | gap << kGapShift;
}

inline uint32_t KeyGap(uint32_t tag) { return tag >> kGapShift; }

}  // namespace kiv::json::internal

#endif  // KIV_JSON_NODE_TAG_H_
