// Whether one member of a request record holds what a default-built record holds. A record's
// generated IsZero asks this of each member in turn: comparing the whole record with a new one
// would build and compare every record and union below it, in every file that defines one.
#ifndef KIV_JSON_ZERO_H_
#define KIV_JSON_ZERO_H_

#include <kiv/json/param_meta.h>

namespace kiv::json {

template <class T>
bool IsZeroValue(const T& v) {
  if constexpr (requires { v.has_value(); }) {
    // std::optional and Box: empty. A box that holds a zero record is still set.
    return !v.has_value();
  } else if constexpr (requires { T::kTypeName; }) {
    return v.IsZero();  // a nested request record or union, by its own members
  } else {
    // Texts, numbers, Opt, constants, times (their offset included), raw JSON and files.
    return v == T{};
  }
}

// The slot is empty only as it was built: every setter leaves it holding something.
inline bool IsZeroValue(const ParamMeta& meta) { return meta.empty(); }

}  // namespace kiv::json

#endif  // KIV_JSON_ZERO_H_
