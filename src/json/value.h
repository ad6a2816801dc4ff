// A mutable JSON value: null, boolean, number, text, list or object (a map from text keys,
// iterated in byte order of the keys, which is also the order in which it is written).
//
// Numbers remember how they were read, so that hashing can bring a file's integer, a double and a
// reply's literal to one text without losing digits.
//
// A default value is "none": no value at all. Every reader sees it as null (its type is kNull and
// it is written as null); only IsNone tells it from an explicit null (Value(nullptr)), which a
// request flag needs to tell an absent optional from a null the user gave.
#ifndef KIV_JSON_VALUE_H_
#define KIV_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kiv::json {

struct Number {
  enum class Form : uint8_t { kInt, kUint, kDouble, kLiteral };
  Form form = Form::kInt;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string literal;  // kLiteral: the number as a reply wrote it

  static Number Int(int64_t v) { return {Form::kInt, v, 0, 0, {}}; }
  static Number Uint(uint64_t v) { return {Form::kUint, 0, v, 0, {}}; }
  static Number Double(double v) { return {Form::kDouble, 0, 0, v, {}}; }
  static Number Literal(std::string text) { return {Form::kLiteral, 0, 0, 0, std::move(text)}; }
};

class Value;
using Object = std::map<std::string, Value>;
using List = std::vector<Value>;

class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kNumber, kString, kList, kObject };

  Value() = default;  // none
  Value(std::nullptr_t) : none_(false) {}
  Value(bool b) : type_(Type::kBool), none_(false), bool_(b) {}
  Value(Number n) : type_(Type::kNumber), none_(false), number_(std::move(n)) {}
  Value(int v) : Value(Number::Int(v)) {}
  Value(int64_t v) : Value(Number::Int(v)) {}
  Value(double v) : Value(Number::Double(v)) {}
  Value(std::string s) : type_(Type::kString), none_(false), string_(std::move(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(List l) : type_(Type::kList), none_(false), list_(std::move(l)) {}
  Value(Object o) : type_(Type::kObject), none_(false), object_(std::move(o)) {}

  Type type() const { return type_; }
  bool IsNone() const { return none_; }
  bool IsNull() const { return type_ == Type::kNull; }  // none or an explicit null
  bool IsBool() const { return type_ == Type::kBool; }
  bool IsNumber() const { return type_ == Type::kNumber; }
  bool IsInt() const { return IsNumber() && number_.form == Number::Form::kInt; }
  bool IsDouble() const { return IsNumber() && number_.form == Number::Form::kDouble; }
  bool IsString() const { return type_ == Type::kString; }
  bool IsList() const { return type_ == Type::kList; }
  bool IsObject() const { return type_ == Type::kObject; }

  bool AsBool() const { return bool_; }
  const Number& AsNumber() const { return number_; }
  int64_t AsInt() const { return number_.i; }
  double AsDouble() const { return number_.d; }
  const std::string& AsString() const { return string_; }
  const List& AsList() const { return list_; }
  List& AsList() { return list_; }
  const Object& AsObject() const { return object_; }
  Object& AsObject() { return object_; }

  // A member of an object, or nullptr when absent or when this is not an object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  // Alike in type and content; none and an explicit null differ.
  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::kNull;
  bool none_ = true;
  bool bool_ = false;
  Number number_;
  std::string string_;
  List list_;
  Object object_;
};

// The value's kind as error texts name it: "null", "a boolean", "a number", "a string", "a list"
// or "an object".
std::string_view KindName(const Value& v);

// Absent (nullptr), null, an empty text, an empty list or an empty object.
bool IsEmptyValue(const Value* v);

// Strict JSON text to a value; numbers are kept as their literal text. Duplicate keys: the last
// wins.
base::Result<Value> ParseJSON(std::string_view text);

// Compact JSON with sorted keys, through the JSON writer's own escaping and number forms.
// `escape_html` writes <, > and & as \u003c, \u003e, \u0026. Fails on NaN and infinities.
base::Result<std::string> ToJson(const Value& value, bool escape_html = false);

}  // namespace kiv::json

#endif  // KIV_JSON_VALUE_H_
