// An optional request value: omitted (left out of the request), an explicit JSON null, or set.
// Scalar members of request records hold their value in an Opt; the encoders ask IsZero to
// leave a member out and write null for an Opt marked null.
#ifndef KIV_JSON_OPT_H_
#define KIV_JSON_OPT_H_

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <kiv/base/float_format.h>
#include <kiv/base/time.h>

namespace kiv::json {

enum class OptStatus : int8_t { kOmitted = 0, kNull = 1, kSet = 2 };

template <class T>
class Opt {
 public:
  Opt() = default;  // omitted
  // Set; implicit so that a member reads `params.limit = 20;`.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Opt>)
  Opt(U&& value) : value_(std::forward<U>(value)), status_(OptStatus::kSet) {}  // NOLINT
  static Opt Null() {
    Opt o;
    o.status_ = OptStatus::kNull;
    return o;
  }

  OptStatus status() const { return status_; }
  const T& value() const { return value_; }
  // A value written here without a status still counts as given when it is not the zero value.
  T* mutable_value() { return &value_; }

  bool Valid() const {
    if (status_ == OptStatus::kSet) return true;
    return status_ == OptStatus::kOmitted && !(value_ == T{});
  }
  bool IsNull() const { return status_ == OptStatus::kNull; }
  // The omitted state exactly: the zero value and no status.
  bool IsZero() const { return status_ == OptStatus::kOmitted && value_ == T{}; }
  T Or(T fallback) const { return Valid() ? value_ : std::move(fallback); }

  // "null" when null; otherwise the value's text form, so an omitted Opt prints its zero value.
  std::string String() const {
    if (IsNull()) return "null";
    if constexpr (std::is_same_v<T, bool>) {
      return value_ ? "true" : "false";
    } else if constexpr (std::is_same_v<T, base::Time>) {
      return base::FormatRfc3339(value_);
    } else if constexpr (std::is_floating_point_v<T>) {
      return base::FormatFloatG(value_);  // shortest digits, as the value prints elsewhere
    } else if constexpr (std::is_arithmetic_v<T>) {
      return std::to_string(value_);
    } else {
      return std::string(value_);
    }
  }

  friend bool operator==(const Opt&, const Opt&) = default;

 private:
  T value_{};
  OptStatus status_ = OptStatus::kOmitted;
};

// Whether a request value was left out: an Opt in its omitted state, any other value when it
// equals its type's zero value.
template <class T>
bool IsOmitted(const T& v) {
  if constexpr (requires { v.IsZero(); }) {
    return v.IsZero();
  } else {
    return v == T{};
  }
}

// Whether a request value is an explicit null: only an Opt or a request record or union can be.
template <class T>
bool IsNull(const T& v) {
  if constexpr (requires { v.IsNull(); }) {
    return v.IsNull();
  } else {
    return false;
  }
}

}  // namespace kiv::json

#endif  // KIV_JSON_OPT_H_
