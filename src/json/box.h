// A member of a request union that holds its record on the heap: empty, or one value of T. A
// union has one member per variant and at most one of them set, so holding each by value would
// make every union as large as all its variants together, and a list of content blocks would
// carry every empty alternative. Copying a Box copies the record, so two copies of a union stay
// independent of each other, as values do. It reads like std::optional<T>.
#ifndef KIV_JSON_BOX_H_
#define KIV_JSON_BOX_H_

#include <optional>
#include <type_traits>
#include <utility>

namespace kiv::json {

namespace box_internal {

// A generated record copies and frees itself out of line (T::BoxCopy, T::BoxDelete): copying or
// destroying a union inline would compile every record below it in each file that does so.
template <class T>
T* Copy(const T& value) {
  if constexpr (requires { T::BoxCopy(value); }) {
    return T::BoxCopy(value);
  } else {
    return new T(value);
  }
}

template <class T>
void Delete(T* value) {
  if constexpr (requires { T::BoxDelete(value); }) {
    if (value != nullptr) T::BoxDelete(value);
  } else {
    delete value;
  }
}

// A new T from `value`: a copy out of line, a move (which copies no record) inline.
template <class T, class U>
T* Make(U&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_rvalue_reference_v<U&&>) {
    return Copy<T>(value);
  } else {
    return new T(std::forward<U>(value));
  }
}

}  // namespace box_internal

template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}  // NOLINT: reads as an empty std::optional
  // Set; implicit so that a member reads `block.of_text = TextBlockParam{...};`.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Box> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Box(U&& value) : value_(box_internal::Make<T>(std::forward<U>(value))) {}  // NOLINT
  Box(const Box& other) : value_(other.value_ ? box_internal::Copy(*other.value_) : nullptr) {}
  Box(Box&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ~Box() { box_internal::Delete(value_); }

  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.value_ ? box_internal::Copy(*other.value_) : nullptr;
      box_internal::Delete(value_);
      value_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      box_internal::Delete(value_);
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  Box& operator=(std::nullopt_t) {
    reset();
    return *this;
  }
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Box> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Box& operator=(U&& value) {
    T* made = box_internal::Make<T>(std::forward<U>(value));
    box_internal::Delete(value_);
    value_ = made;
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    box_internal::Delete(value_);
    value_ = made;
    return *value_;
  }
  void reset() {
    box_internal::Delete(value_);
    value_ = nullptr;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return value_ != nullptr; }
  // As for std::optional, these require a value.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_; }
  const T* operator->() const { return value_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }

  // Equal when both are empty or both hold equal records.
  friend bool operator==(const Box& a, const Box& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const Box& a, std::nullopt_t) { return !a.value_; }

 private:
  T* value_ = nullptr;  // owned
};

}  // namespace kiv::json

#endif  // KIV_JSON_BOX_H_
