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

template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}  // NOLINT: reads as an empty std::optional
  // Set; implicit so that a member reads `block.of_text = TextBlockParam{...};`.
  template <class U = T>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, Box> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t>)
  Box(U&& value) : value_(new T(std::forward<U>(value))) {}  // NOLINT
  Box(const Box& other) : value_(other.value_ ? new T(*other.value_) : nullptr) {}
  Box(Box&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  ~Box() { delete value_; }

  Box& operator=(const Box& other) {
    if (this != &other) {
      T* copy = other.value_ ? new T(*other.value_) : nullptr;
      delete value_;
      value_ = copy;
    }
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    if (this != &other) {
      delete value_;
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
    if (value_) {
      *value_ = std::forward<U>(value);
    } else {
      value_ = new T(std::forward<U>(value));
    }
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    T* made = new T(std::forward<Args>(args)...);
    delete value_;
    value_ = made;
    return *value_;
  }
  void reset() {
    delete value_;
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
