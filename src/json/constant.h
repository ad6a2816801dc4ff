// Constant string types: one type per fixed wire value of the API (a record's "type", an error
// code, a tool name). A member of such a type is always sent, with the wire value when the caller
// left it empty; a reply's constant member keeps whatever text the service sent.
#ifndef KIV_JSON_CONSTANT_H_
#define KIV_JSON_CONSTANT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kiv::json {

// A string literal usable as a template argument, so each wire value names its own type.
template <size_t N>
struct FixedString {
  char chars[N] = {};
  constexpr FixedString(const char (&s)[N]) {  // NOLINT: implicit from a literal
    for (size_t i = 0; i < N; ++i) chars[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(chars, N - 1); }
};

template <FixedString kWire>
class Constant {
 public:
  Constant() = default;  // not set: encodes as the wire value
  explicit Constant(std::string text) : text_(std::move(text)) {}

  // The type's wire value, whatever the value holds.
  static constexpr std::string_view Default() { return kWire.view(); }
  const std::string& text() const { return text_; }
  // What the value encodes as: its text, or the wire value when empty.
  std::string_view Value() const { return text_.empty() ? Default() : std::string_view(text_); }
  // An empty constant marks a bare-word union member as not chosen.
  bool IsZero() const { return text_.empty(); }

  friend bool operator==(const Constant&, const Constant&) = default;

 private:
  std::string text_;
};

// The wire value of constant type C without an instance.
template <class C>
constexpr std::string_view ValueOf() {
  return C::Default();
}

}  // namespace kiv::json

#endif  // KIV_JSON_CONSTANT_H_
