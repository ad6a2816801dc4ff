// The value of a request flag: a tagged JSON-like value. "None" (no value at all, or an absent
// optional, object or list) and an explicit null both reach the request as JSON null, but inner
// flags treat them differently, so they stay apart here.
#ifndef KIV_CLI_REQUESTFLAG_VALUE_H_
#define KIV_CLI_REQUESTFLAG_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace requestflag {

class Value;
using List = std::vector<Value>;
// Sorted by key bytes, which is also the order in which the request body is written.
using Object = std::map<std::string, Value>;

struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  using Storage =
      std::variant<std::monostate, Null, bool, int64_t, double, std::string, List, Object>;

  Value() = default;
  Value(Null) : v_(Null{}) {}
  Value(bool b) : v_(b) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool IsNone() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsNull() const { return std::holds_alternative<Null>(v_); }
  // None or explicit null: what the request carries as JSON null.
  bool IsNullish() const { return IsNone() || IsNull(); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsInt() const { return std::holds_alternative<int64_t>(v_); }
  bool IsDouble() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsList() const { return std::holds_alternative<List>(v_); }
  bool IsObject() const { return std::holds_alternative<Object>(v_); }

  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsInt() const { return std::get<int64_t>(v_); }
  double AsDouble() const { return std::get<double>(v_); }
  const std::string& AsString() const { return std::get<std::string>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  List& AsList() { return std::get<List>(v_); }
  const Object& AsObject() const { return std::get<Object>(v_); }
  Object& AsObject() { return std::get<Object>(v_); }

  const Storage& storage() const { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

// Compact JSON with sorted keys, through the JSON writer's own escaping and number forms.
// `escape_html` writes <, > and & as \u003c, \u003e, \u0026. Fails on NaN and infinities.
base::Result<std::string> ToJson(const Value& value, bool escape_html = false);

}  // namespace requestflag

#endif  // KIV_CLI_REQUESTFLAG_VALUE_H_
