/*
 * Splits a layout from the left, one element per call, so that a caller loops until it gets kEnd.
 */
#include "kiv/base/time_layout.h"

namespace kiv::base::time_internal {

// The prefix and text of the result are views into the caller's layout, which must outlive them.
Chunk NextChunk(std::string_view& layout) {
  Chunk chunk;
  for (size_t i = 0; i < layout.size(); ++i) {
    std::string_view at = layout.substr(i);
    Elem elem = Elem::kEnd;
    size_t len = 0;
    int digits = 0;
    auto starts = [&](std::string_view s) { return at.starts_with(s); };
    if (starts("2006")) {
      elem = Elem::kYear, len = 4;
    } else if (starts("01")) {
      elem = Elem::kMonth, len = 2;
    } else if (starts("02")) {
      elem = Elem::kDay, len = 2;
    } else if (starts("15")) {
      elem = Elem::kHour, len = 2;
    } else if (starts("04")) {
      elem = Elem::kMinute, len = 2;
    } else if (starts("05")) {
      elem = Elem::kSecond, len = 2;
    } else if (starts("Z07:00")) {
      elem = Elem::kZoneIsoColon, len = 6;
    } else if (starts("Z0700")) {
      elem = Elem::kZoneIso, len = 5;
    } else if (starts("-07:00")) {
      elem = Elem::kZoneColon, len = 6;
    } else if (starts("-0700")) {
      elem = Elem::kZone, len = 5;
    } else if ((at[0] == '.' || at[0] == ',') && at.size() > 1 && (at[1] == '0' || at[1] == '9')) {
      size_t j = 1;
      while (j < at.size() && at[j] == at[1]) ++j;
      // A run followed by another digit is no fraction: in "15.04" the dot stays literal and 04 is
      // still found as the minute.
      if (!IsDigit(at, j)) {
        elem = at[1] == '0' ? Elem::kFracZeros : Elem::kFracNines;
        len = j;
        digits = static_cast<int>(j - 1);
      }
    }
    if (elem != Elem::kEnd) {
      chunk.prefix = layout.substr(0, i);
      chunk.elem = elem;
      chunk.text = at.substr(0, len);
      chunk.digits = digits;
      layout.remove_prefix(i + len);
      return chunk;
    }
  }
  // With no element left, the whole remainder becomes the prefix and elem keeps its default kEnd,
  // so callers must handle the prefix before they stop.
  chunk.prefix = layout;
  layout = {};
  return chunk;
}

}  // namespace kiv::base::time_internal
