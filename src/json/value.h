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
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/box.h>

namespace kiv::json {

// A number in the form it was read: an int64, a uint64, a double, or the literal text of a
// reply. One form is held at a time; a literal's text lives on the heap, so that the common forms
// keep every value small. Reading another form than the one held gives 0 (or an empty text).
class Number {
 public:
  enum class Form : uint8_t { kInt, kUint, kDouble, kLiteral };

  Number() = default;  // Int(0)
  Number(const Number& other);
  Number(Number&& other) noexcept : form_(other.form_), payload_(other.payload_) {
    if (form_ == Form::kLiteral) other.payload_.literal = nullptr;
  }
  Number& operator=(const Number& other);
  Number& operator=(Number&& other) noexcept;
  ~Number() { Release(); }

  static Number Int(int64_t v) { return Number(Form::kInt, {.i = v}); }
  static Number Uint(uint64_t v) { return Number(Form::kUint, {.u = v}); }
  static Number Double(double v) { return Number(Form::kDouble, {.d = v}); }
  static Number Literal(std::string text) {
    return Number(Form::kLiteral, {.literal = new std::string(std::move(text))});
  }

  Form form() const { return form_; }
  int64_t i() const { return form_ == Form::kInt ? payload_.i : 0; }
  uint64_t u() const { return form_ == Form::kUint ? payload_.u : 0; }
  double d() const { return form_ == Form::kDouble ? payload_.d : 0; }
  const std::string& literal() const;  // the number as a reply wrote it

 private:
  // A literal's text is owned; nullptr (after a move) reads as an empty literal.
  union Payload {
    int64_t i;
    uint64_t u;
    double d;
    std::string* literal;
  };

  Number(Form form, Payload payload) : form_(form), payload_(payload) {}
  void Release() {
    if (form_ == Form::kLiteral) delete payload_.literal;
  }

  Form form_ = Form::kInt;
  Payload payload_{.i = 0};
};

class Value;
using Object = std::map<std::string, Value>;
using List = std::vector<Value>;

class PackedStore;  // packed_store.h

// One alternative is held at a time. Reading another kind gives its empty form: false, the number
// 0, an empty text, list or object. The mutable AsList and AsObject of another kind hand out a
// scratch collection that is emptied on every such call: reads see it empty, and what is written
// into it belongs to no value, so a caller that means to fill a value makes it of that kind first.
class Value {
 public:
  enum class Type : uint8_t { kNull, kBool, kNumber, kString, kList, kObject };

  Value() = default;  // none
  Value(std::nullptr_t) : data_(std::in_place_index<kNullIndex>) {}
  Value(bool b) : data_(std::in_place_index<kBoolIndex>, b) {}
  Value(Number n) : data_(std::in_place_index<kNumberIndex>, std::move(n)) {}
  Value(int v) : Value(Number::Int(v)) {}
  Value(int64_t v) : Value(Number::Int(v)) {}
  Value(double v) : Value(Number::Double(v)) {}
  Value(std::string s) : data_(std::in_place_index<kStringIndex>, std::move(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(List l) : data_(std::in_place_index<kListIndex>, std::move(l)) {}
  Value(Object o);
  // A list or object held in a document's packed bytes (see packed_store.h).
  struct Packed {
    std::shared_ptr<const PackedStore> store;
    uint32_t at = 0;  // where its header starts
    bool object = false;
  };
  explicit Value(Packed p) : data_(std::in_place_index<kPackedIndex>, std::move(p)) {}
  // Copies are out of line: inlined, GCC 12 takes a copy of every alternative for a read of an
  // uninitialized one (-Wmaybe-uninitialized).
  Value(const Value& other);
  Value& operator=(const Value& other);
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() = default;

  Type type() const {
    if (const Packed* p = packed()) return p->object ? Type::kObject : Type::kList;
    return kTypes[data_.index() + 1];
  }
  bool IsNone() const { return data_.index() == kNoneIndex; }
  bool IsNull() const { return type() == Type::kNull; }  // none or an explicit null
  bool IsBool() const { return data_.index() == kBoolIndex; }
  bool IsNumber() const { return data_.index() == kNumberIndex; }
  bool IsInt() const { return IsNumber() && Num().form() == Number::Form::kInt; }
  bool IsDouble() const { return IsNumber() && Num().form() == Number::Form::kDouble; }
  bool IsString() const { return data_.index() == kStringIndex; }
  bool IsList() const { return type() == Type::kList; }
  bool IsObject() const { return type() == Type::kObject; }

  // The packed form, or nullptr when the value is held as a tree. Readers see a packed list or
  // object as the tree it holds: the const collections below come from a copy made on first
  // use and kept with the packed bytes, and the mutable ones turn this value into a list or
  // object of its own level, whose collections stay packed until they are changed in turn.
  // ForEachItem and ForEachMember read it without either.
  const Packed* packed() const { return std::get_if<kPackedIndex>(&data_); }

  bool AsBool() const { return IsBool() && std::get<kBoolIndex>(data_); }
  const Number& AsNumber() const;
  int64_t AsInt() const { return IsNumber() ? Num().i() : 0; }
  double AsDouble() const { return IsNumber() ? Num().d() : 0; }
  const std::string& AsString() const;
  const List& AsList() const;
  List& AsList();
  const Object& AsObject() const;
  Object& AsObject();

  // A member of an object, or nullptr when absent or when this is not an object.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);

  // Alike in type and content; none and an explicit null differ.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct None {};
  // An object's map is boxed: it is the widest alternative and the rarest. An empty box is an
  // empty object, so that neither a moved-from object nor an empty one holds a map.
  using Data =
      std::variant<None, std::nullptr_t, bool, Number, std::string, List, Box<Object>, Packed>;
  static constexpr size_t kNoneIndex = 0, kNullIndex = 1, kBoolIndex = 2, kNumberIndex = 3,
                          kStringIndex = 4, kListIndex = 5, kObjectIndex = 6, kPackedIndex = 7;
  // By index + 1: a variant left without a value (an allocation failed mid-assignment) reads as
  // null. A packed value's type is its own (see type()).
  static constexpr Type kTypes[] = {Type::kNull, Type::kNull,   Type::kNull,
                                    Type::kBool, Type::kNumber, Type::kString,
                                    Type::kList, Type::kObject, Type::kList};

  const Number& Num() const { return std::get<kNumberIndex>(data_); }
  const Value& Thawed() const;  // the packed collection's tree, kept with its bytes
  void ThawInPlace();

  friend bool SameCollection(const Value& a, const Value& b);

  Data data_;
};

// The number of items of a list or members of an object (0 for any other value), without
// thawing a packed one.
size_t CollectionSize(const Value& v);

// Each item of a list in order, or each member of an object in byte order of the keys, without
// thawing a packed one: its items come as values that share its bytes. Nothing is visited for a
// value of another kind. The first failure of `visit` ends the walk and is returned.
base::Status ForEachItem(const Value& list,
                         const std::function<base::Status(const Value& item)>& visit);
base::Status ForEachMember(
    const Value& object,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit);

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
