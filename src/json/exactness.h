// Fit counters: every leniency of the reply decoder raises one of them, and union choice
// compares them to pick the variant that fits a value best. They never fail a decode by
// themselves.
#ifndef KIV_JSON_EXACTNESS_H_
#define KIV_JSON_EXACTNESS_H_

#include <cstdint>

namespace kiv::json {

struct Exactness {
  uint32_t const_match = 0;       // constant members that held their wire value
  uint32_t const_mismatch = 0;    // constant members that held another text
  uint32_t required_missing = 0;  // required members absent (request records only)
  uint32_t field_errors = 0;      // members whose value did not convert
  uint32_t coercions = 0;         // values taken from another JSON kind or outside their set
  uint8_t extras = 0;             // 1 once an object carried an undeclared member

  bool ConstHit() const { return const_mismatch == 0 && const_match > 0; }
  // Constant matches do not spoil a perfect fit.
  bool Perfect() const {
    return const_mismatch == 0 && required_missing == 0 && field_errors == 0 && coercions == 0 &&
           extras == 0;
  }
  // Takes over another decode's faults; its constant counts stay behind, so a nested union's
  // constant matches never decide an enclosing choice.
  void Absorb(const Exactness& other) {
    required_missing += other.required_missing;
    field_errors += other.field_errors;
    coercions += other.coercions;
    if (other.extras > extras) extras = other.extras;
  }
  // A strict ranking: equal records are not better than each other, so the earlier candidate
  // keeps its place.
  bool BetterThan(const Exactness& other) const {
    if (ConstHit() != other.ConstHit()) return ConstHit();
    if (const_match != other.const_match) return const_match > other.const_match;
    if (required_missing != other.required_missing)
      return required_missing < other.required_missing;
    if (field_errors != other.field_errors) return field_errors < other.field_errors;
    if (coercions != other.coercions) return coercions < other.coercions;
    return extras < other.extras;
  }
};

}  // namespace kiv::json

#endif  // KIV_JSON_EXACTNESS_H_
