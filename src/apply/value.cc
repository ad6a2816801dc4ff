/*
 * Gives JSON values their lookup, equality, type names and emptiness test, and builds them from
 * text. ParseJSON validates the text, parses a copy into a document, and FromView copies that tree
 * recursively into Values. Numbers are carried over as their source text, and this decides how
 * parsed values compare later.
 */
#include "apply/value.h"

#include "json/document.h"
#include "json/scanner.h"

namespace apply {

// Null means either that this is not an object or that the key is absent. A key that holds a JSON
// null gives a pointer to a null Value instead.
const Value* Value::Find(std::string_view key) const {
  if (type_ != Type::kObject) return nullptr;
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &it->second;
}

Value* Value::Find(std::string_view key) {
  if (type_ != Type::kObject) return nullptr;
  auto it = object_.find(std::string(key));
  return it == object_.end() ? nullptr : &it->second;
}

// Numbers of different forms are unequal even when their values agree: an int 1 is not a double 1.
// Literals compare as text, so "1.0" differs from "1" and "1e2" from "100".
static bool SameNumber(const Number& a, const Number& b) {
  if (a.form != b.form) return false;
  switch (a.form) {
    case Number::Form::kInt:
      return a.i == b.i;
    case Number::Form::kUint:
      return a.u == b.u;
    case Number::Form::kDouble:
      return a.d == b.d;
    case Number::Form::kLiteral:
      return a.literal == b.literal;
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::kNull:
      return true;
    case Value::Type::kBool:
      return a.bool_ == b.bool_;
    case Value::Type::kNumber:
      return SameNumber(a.number_, b.number_);
    case Value::Type::kString:
      return a.string_ == b.string_;
    case Value::Type::kList:
      return a.list_ == b.list_;
    case Value::Type::kObject:
      return a.object_ == b.object_;
  }
  return false;
}

// The names follow Go's spelling of its types, and a number is named by the form it is held in,
// not by its value.
std::string TypeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return "nil";
    case Value::Type::kBool:
      return "bool";
    case Value::Type::kNumber:
      switch (v.AsNumber().form) {
        case Number::Form::kInt:
          return "int";
        case Number::Form::kUint:
          return "uint64";
        case Number::Form::kDouble:
          return "float64";
        case Number::Form::kLiteral:
          return "json.Number";
      }
      return "json.Number";
    case Value::Type::kString:
      return "string";
    case Value::Type::kList:
      return "[]interface {}";
    case Value::Type::kObject:
      return "map[string]interface {}";
  }
  return "nil";
}

// Takes a pointer so that the result of Find can be passed straight in, a missing key counting as
// empty. False and zero are not empty.
bool IsEmptyValue(const Value* v) {
  if (v == nullptr) return true;
  switch (v->type()) {
    case Value::Type::kNull:
      return true;
    case Value::Type::kString:
      return v->AsString().empty();
    case Value::Type::kList:
      return v->AsList().empty();
    case Value::Type::kObject:
      return v->AsObject().empty();
    default:
      return false;
  }
}

static Value FromView(json::View v) {
  switch (v.kind()) {
    case json::Kind::kNull:
      return Value();
    case json::Kind::kFalse:
      return Value(false);
    case json::Kind::kTrue:
      return Value(true);
    case json::Kind::kNumber:
      return Value(Number::Literal(std::string(v.RawJSON())));
    case json::Kind::kString:
      return Value(v.String());
    case json::Kind::kArray: {
      List out;
      out.reserve(v.size());
      for (json::View item : v) out.push_back(FromView(item));
      return Value(std::move(out));
    }
    case json::Kind::kObject: {
      Object out;
      // Should a key come up twice, the later member wins: {"a":1,"a":2} would give 2.
      for (json::View member : v) out.insert_or_assign(member.key(), FromView(member));
      return Value(std::move(out));
    }
  }
  return Value();
}

base::Result<Value> ParseJSON(std::string_view text) {
  // Parse below returns a document with no error to check, so bad text has to be turned away here.
  if (auto ok = json::Validate(text); !ok) return std::unexpected(ok.error());
  json::Document doc = json::Document::Parse(std::string(text));
  return FromView(doc.root());
}

}  // namespace apply
