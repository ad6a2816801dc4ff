/*
 * Holds the out-of-line half of the JSON value: ownership of number literals, the typed readers,
 * comparison, walking, and the way from text to tree and back. A collection lives either as a tree
 * or as packed bytes, so the readers test packed() before touching the tree alternatives. Text
 * goes through Validate, a Document and FromView to become a tree, while ToJson walks a value
 * through the same ForEach functions that callers use, which keeps packed collections packed while
 * they are written.
 */
#include "kiv/json/value.h"

#include <kiv/json/document.h>
#include <kiv/json/kind_name.h>
#include <kiv/json/packed_store.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

namespace kiv::json {

// The member initializers copy the literal's pointer, so for a moment both numbers point at one
// string. The body then gives this one a string of its own, as each destructor deletes what it
// holds.
Number::Number(const Number& other) : form_(other.form_), payload_(other.payload_) {
  if (form_ == Form::kLiteral && payload_.literal != nullptr) {
    payload_.literal = new std::string(*payload_.literal);
  }
}

Number& Number::operator=(const Number& other) {
  // The copy is finished before the move assignment releases the old payload, so a failed
  // allocation leaves this number as it was.
  if (this != &other) *this = Number(other);
  return *this;
}

Number& Number::operator=(Number&& other) noexcept {
  if (this != &other) {
    // The old literal has to go while form_ still says that there is one; once form_ is
    // overwritten, Release could not tell.
    Release();
    form_ = other.form_;
    payload_ = other.payload_;
    // The source keeps the form kLiteral with a null pointer: its destructor deletes nothing and
    // literal() reads it as empty text.
    if (form_ == Form::kLiteral) other.payload_.literal = nullptr;
  }
  return *this;
}

const std::string& Number::literal() const {
  static const std::string kEmpty;
  return form_ == Form::kLiteral && payload_.literal != nullptr ? *payload_.literal : kEmpty;
}

Value::Value(Object o) : data_(std::in_place_index<kObjectIndex>) {
  // An empty map leaves the box empty, and the readers below treat that as an object without
  // members.
  if (!o.empty()) std::get<kObjectIndex>(data_).emplace(std::move(o));
}

Value::Value(const Value& other) = default;
Value& Value::operator=(const Value& other) = default;

const Number& Value::AsNumber() const {
  static const Number kZero;
  return IsNumber() ? Num() : kZero;
}

const std::string& Value::AsString() const {
  static const std::string kEmpty;
  return IsString() ? std::get<kStringIndex>(data_) : kEmpty;
}

// Requires the packed alternative; std::get throws for any other. The tree belongs to the store,
// so the returned reference is good no longer than the store is.
const Value& Value::Thawed() const {
  const Packed& p = std::get<kPackedIndex>(data_);
  return p.store->Thawed(p.at);
}

void Value::ThawInPlace() {
  // The level is built in a local first, because ThawLevel reads from data_, which the assignment
  // replaces. That also drops this value's share of the store.
  Value tree = ThawLevel(std::get<kPackedIndex>(data_));
  *this = std::move(tree);
}

const List& Value::AsList() const {
  static const List kEmpty;
  if (packed() != nullptr) return Thawed().AsList();
  return IsList() ? std::get<kListIndex>(data_) : kEmpty;
}

List& Value::AsList() {
  // After thawing, the list alternative is held, so the reference handed out below points into
  // this value and changes stay in it. A packed object thaws to an object and ends at the scratch
  // list.
  if (packed() != nullptr) ThawInPlace();
  if (IsList()) return std::get<kListIndex>(data_);
  // One scratch list serves the whole thread, so the next such call also empties a list that an
  // earlier call returned.
  thread_local List scratch;
  scratch.clear();
  return scratch;
}

const Object& Value::AsObject() const {
  static const Object kEmpty;
  if (packed() != nullptr) return Thawed().AsObject();
  const auto* box = std::get_if<kObjectIndex>(&data_);
  return box != nullptr && box->has_value() ? **box : kEmpty;
}

Object& Value::AsObject() {
  if (packed() != nullptr) ThawInPlace();
  if (auto* box = std::get_if<kObjectIndex>(&data_)) {
    // An empty box receives a real map here, so that a member added through the reference lands in
    // this value and not in a scratch object.
    return box->has_value() ? **box : box->emplace();
  }
  thread_local Object scratch;
  scratch.clear();
  return scratch;
}

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Object& object = AsObject();
  // The map's default comparator takes only std::string, hence the copy of the key.
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &it->second;
}

Value* Value::Find(std::string_view key) {
  if (!IsObject()) return nullptr;
  // This thaws a packed object's top level even when the key turns out to be absent; the const
  // overload leaves the value packed.
  Object& object = AsObject();
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &it->second;
}

// Numbers of different forms are unequal even when they mean the same: Int(1) differs from
// Double(1.0), and the literal 1 from the literal 1.0. A NaN is unequal to itself, as for any
// double.
static bool SameNumber(const Number& a, const Number& b) {
  if (a.form() != b.form()) return false;
  switch (a.form()) {
    case Number::Form::kInt:
      return a.i() == b.i();
    case Number::Form::kUint:
      return a.u() == b.u();
    case Number::Form::kDouble:
      return a.d() == b.d();
    case Number::Form::kLiteral:
      return a.literal() == b.literal();
  }
  return false;
}

// Expects two collections of the same type, which operator== has checked. Both arguments are
// const, so a packed side is read through the tree kept in its store and stays packed.
bool SameCollection(const Value& a, const Value& b) {
  const Value::Packed* p = a.packed();
  const Value::Packed* q = b.packed();
  // The same bytes are the same collection; other bytes may hold it in another order.
  if (p != nullptr && q != nullptr && p->store == q->store && p->at == q->at) return true;
  if (a.IsList()) return a.AsList() == b.AsList();
  return a.AsObject() == b.AsObject();
}

bool operator==(const Value& a, const Value& b) {
  // Packed values are handled before the index test below, since a packed list and a tree list
  // have different indexes (7 and 5) and may still be equal.
  if (a.packed() != nullptr || b.packed() != nullptr) {
    return a.type() == b.type() && SameCollection(a, b);
  }
  // Comparing indexes instead of types keeps none (0) apart from an explicit null (1); type()
  // gives kNull for both.
  if (a.data_.index() != b.data_.index()) return false;
  switch (a.type()) {
    case Value::Type::kNull:
      return true;
    case Value::Type::kBool:
      return a.AsBool() == b.AsBool();
    case Value::Type::kNumber:
      return SameNumber(a.AsNumber(), b.AsNumber());
    case Value::Type::kString:
      return a.AsString() == b.AsString();
    case Value::Type::kList:
      return a.AsList() == b.AsList();
    case Value::Type::kObject:
      return a.AsObject() == b.AsObject();
  }
  return false;
}

std::string_view KindName(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull:
      return KindName(Kind::kNull);
    case Value::Type::kBool:
      // The scanner's kinds separate true from false; kTrue stands for both here, so either
      // boolean gets the same name.
      return KindName(Kind::kTrue);
    case Value::Type::kNumber:
      return KindName(Kind::kNumber);
    case Value::Type::kString:
      return KindName(Kind::kString);
    case Value::Type::kList:
      return KindName(Kind::kArray);
    case Value::Type::kObject:
      return KindName(Kind::kObject);
  }
  return KindName(Kind::kNull);
}

size_t CollectionSize(const Value& v) {
  if (const Value::Packed* p = v.packed()) return PackedCount(*p);
  if (v.IsList()) return v.AsList().size();
  if (v.IsObject()) return v.AsObject().size();
  return 0;
}

base::Status ForEachItem(const Value& list,
                         const std::function<base::Status(const Value& item)>& visit) {
  if (const Value::Packed* p = list.packed()) {
    // A packed object has to be turned away by hand. In the tree form below, AsList gives an empty
    // list for another kind and the loop does nothing.
    if (p->object) return {};
    return packed_internal::ForEachItem(*p, visit);
  }
  // The loop runs over the live list, so visit must not add or remove items of it.
  for (const Value& item : list.AsList()) KIV_RETURN_IF_ERROR(visit(item));
  return {};
}

base::Status ForEachMember(
    const Value& object,
    const std::function<base::Status(std::string_view key, const Value& member)>& visit) {
  if (const Value::Packed* p = object.packed()) {
    if (!p->object) return {};
    return packed_internal::ForEachMember(*p, visit);
  }
  for (const auto& [key, member] : object.AsObject()) KIV_RETURN_IF_ERROR(visit(key, member));
  return {};
}

bool IsEmptyValue(const Value* v) {
  if (v == nullptr) return true;
  switch (v->type()) {
    case Value::Type::kNull:
      return true;
    case Value::Type::kString:
      return v->AsString().empty();
    case Value::Type::kList:
      return v->packed() != nullptr ? PackedEmpty(*v->packed()) : v->AsList().empty();
    case Value::Type::kObject:
      return v->packed() != nullptr ? PackedEmpty(*v->packed()) : v->AsObject().empty();
    // Booleans and numbers are never empty, so false and 0 count as present values.
    default:
      return false;
  }
}

static Value FromView(View v) {
  switch (v.kind()) {
    case Kind::kNull:
      return Value();
    case Kind::kFalse:
      return Value(false);
    case Kind::kTrue:
      return Value(true);
    case Kind::kNumber:
      // The raw text is kept, so 1.50 or an integer too long for 64 bits loses no digits.
      return Value(Number::Literal(std::string(v.RawJSON())));
    case Kind::kString:
      return Value(v.String());
    case Kind::kArray: {
      List out;
      out.reserve(v.size());
      for (View item : v) out.push_back(FromView(item));
      return Value(std::move(out));
    }
    case Kind::kObject: {
      Object out;
      // A later duplicate replaces the earlier member: {"a":1,"a":2} ends with a = 2.
      for (View member : v) out.insert_or_assign(member.key(), FromView(member));
      return Value(std::move(out));
    }
  }
  return Value();
}

base::Result<Value> ParseJSON(std::string_view text) {
  // Document::Parse is used below without a status to check, so faulty text has to be turned away
  // here.
  KIV_RETURN_IF_ERROR(Validate(text));
  Document doc = Document::Parse(std::string(text));
  // The tree is complete before doc is destroyed, and its texts are strings of their own.
  return FromView(doc.root());
}

// Appends as it goes and does not take back what it wrote, so after a failure out ends in the
// middle of a value. Nested collections recurse through the visitors, and a failure at depth ends
// each enclosing walk.
static base::Status AppendJson(std::string& out, const Value& v, bool escape_html) {
  switch (v.type()) {
    case Value::Type::kNull:
      out += "null";
      return {};
    case Value::Type::kBool:
      out += v.AsBool() ? "true" : "false";
      return {};
    case Value::Type::kNumber: {
      const Number& n = v.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt:
          out += std::to_string(n.i());
          return {};
        case Number::Form::kUint:
          out += std::to_string(n.u());
          return {};
        case Number::Form::kDouble:
          return AppendFloat64(out, n.d());
        case Number::Form::kLiteral:
          out += n.literal();
          return {};
      }
      return {};
    }
    case Value::Type::kString:
      AppendString(out, v.AsString(), escape_html);
      return {};
    case Value::Type::kList: {
      out += '[';
      // Each call has its own flag, so an inner list's commas do not disturb the outer one.
      bool first = true;
      KIV_RETURN_IF_ERROR(ForEachItem(v, [&](const Value& item) {
        if (!first) out += ',';
        first = false;
        return AppendJson(out, item, escape_html);
      }));
      out += ']';
      return {};
    }
    case Value::Type::kObject: {
      out += '{';
      bool first = true;
      KIV_RETURN_IF_ERROR(ForEachMember(v, [&](std::string_view key, const Value& item) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key, escape_html);
        out += ':';
        return AppendJson(out, item, escape_html);
      }));
      out += '}';
      return {};
    }
  }
  return {};
}

// On failure the partial text is dropped with the local string and the caller gets only the error.
base::Result<std::string> ToJson(const Value& value, bool escape_html) {
  std::string out;
  KIV_RETURN_IF_ERROR(AppendJson(out, value, escape_html));
  return out;
}

}  // namespace kiv::json
