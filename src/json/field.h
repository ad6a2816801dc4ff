// How one member of a reply arrived: missing, JSON null, present but not convertible to the
// member's type, or converted. A Field also keeps the member's raw text, so callers can tell an
// absent value from a zero one and still reach what the typed accessor could not hold.
#ifndef KIV_JSON_FIELD_H_
#define KIV_JSON_FIELD_H_

#include <cstdint>
#include <string_view>
#include <utility>

namespace kiv::json {

enum class FieldStatus : uint8_t { kMissing = 0, kNull = 1, kInvalid = 2, kValid = 3 };

class Field {
 public:
  Field() = default;  // missing
  Field(FieldStatus status, std::string_view raw) : status_(status), raw_(raw) {}

  // Null when the text is exactly the four bytes null, valid otherwise.
  static Field FromRaw(std::string_view raw) {
    return raw == "null" ? Field(FieldStatus::kNull, raw) : Field(FieldStatus::kValid, raw);
  }

  FieldStatus status() const { return status_; }
  bool Valid() const { return status_ == FieldStatus::kValid; }
  bool IsMissing() const { return status_ == FieldStatus::kMissing; }
  bool IsNull() const { return status_ == FieldStatus::kNull; }
  bool IsInvalid() const { return status_ == FieldStatus::kInvalid; }
  // The member's text as received; empty when missing. Points into the reply's Document.
  std::string_view Raw() const {
    return status_ == FieldStatus::kMissing ? std::string_view() : raw_;
  }

  friend bool operator==(const Field&, const Field&) = default;

 private:
  FieldStatus status_ = FieldStatus::kMissing;
  std::string_view raw_;
};

// What a typed accessor gives: the member converted leniently, and how it arrived. A member that
// is missing, null or invalid holds the value its conversion left (usually the zero value).
template <class T>
struct Member {
  T value{};
  Field field;

  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
  bool Valid() const { return field.Valid(); }
};

}  // namespace kiv::json

#endif  // KIV_JSON_FIELD_H_
