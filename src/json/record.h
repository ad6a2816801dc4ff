// Typed views of reply records. A record view wraps the record's node in the reply's Document;
// each generated accessor converts its member on access, leniently (convert.h), and says how it
// arrived (field.h). Nothing is copied: RawJSON is the node's own text, nested records and the
// variants of unions are views of the same nodes. A view is valid while its Document lives.
//
// So the members of a reply (`(*reply)->Content().value`: its blocks, and every nested record,
// union, list of them, node and RawJSON) read the reply's Document and live as long as the
// reply that holds it (an Owned<T> or a Document of the caller's). Kept past the reply they
// read freed memory: copy what must outlive it, such as a text member's value (a std::string)
// or a nested record re-read from a copy of its text (sdk/owned.h: Owned<R>(std::string(RawJSON))).
#ifndef KIV_JSON_RECORD_H_
#define KIV_JSON_RECORD_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/json/convert.h>
#include <kiv/json/document.h>
#include <kiv/json/field.h>
#include <kiv/json/type_desc.h>

namespace kiv::json {

class RecordView {
 public:
  RecordView() = default;  // a record never decoded: every member missing, RawJSON empty
  explicit RecordView(View node) : node_(node) {}

  View node() const { return node_; }
  // The record's JSON text as received.
  std::string_view RawJSON() const { return node_.RawJSON(); }

 protected:
  // The member with that key, or a missing View. Only objects have members.
  View Lookup(std::string_view key) const { return node_.IsObject() ? node_.Get(key) : View(); }

  Member<std::string> GetText(std::string_view key) const { return Scalar(key, ToText); }
  Member<bool> GetBool(std::string_view key) const { return Scalar(key, ToBool); }
  Member<int64_t> GetInt(std::string_view key) const { return Scalar(key, ToInt); }
  Member<uint64_t> GetUint(std::string_view key) const { return Scalar(key, ToUint); }
  Member<double> GetFloat(std::string_view key) const { return Scalar(key, ToFloat); }
  Member<base::Time> GetTime(std::string_view key) const { return Scalar(key, ToTime); }
  Member<base::Time> GetDate(std::string_view key) const { return Scalar(key, ToDate); }
  // Raw JSON and any-value members: the node itself, valid whatever it holds.
  Member<View> GetNode(std::string_view key) const;

  // A nested record or union: valid whenever present and not null, since a record takes what
  // it can from any value.
  template <class R>
  Member<R> GetRecord(std::string_view key) const {
    View v = Lookup(key);
    Member<R> m;
    m.field = Presence(v);
    if (m.field.Valid()) m.value = R(v);
    return m;
  }

  // A list whose elements convert with `convert` (a View -> Converted<T> function). A value
  // that is not an array, or an element that fails, makes the member invalid and empty.
  template <class T, class Convert>
  Member<std::vector<T>> GetList(std::string_view key, Convert convert) const {
    View v = Lookup(key);
    Member<std::vector<T>> m;
    m.field = Presence(v);
    if (!m.field.Valid()) return m;
    if (!v.IsArray()) {
      m.field = Field(FieldStatus::kInvalid, v.RawJSON());
      return m;
    }
    std::vector<T> items;
    items.reserve(v.size());
    for (View item : v) {
      Converted<T> c = convert(item);
      if (c.fit == Fit::kFailed) {
        m.field = Field(FieldStatus::kInvalid, v.RawJSON());
        return m;
      }
      items.push_back(std::move(c.value));
    }
    m.value = std::move(items);
    return m;
  }

  // A map of text keys; a later duplicate key replaces an earlier one.
  template <class T, class Convert>
  Member<std::map<std::string, T>> GetMap(std::string_view key, Convert convert) const {
    View v = Lookup(key);
    Member<std::map<std::string, T>> m;
    m.field = Presence(v);
    if (!m.field.Valid()) return m;
    if (!v.IsObject()) {
      m.field = Field(FieldStatus::kInvalid, v.RawJSON());
      return m;
    }
    std::map<std::string, T> items;
    for (View item : v) {
      Converted<T> c = convert(item);
      if (c.fit == Fit::kFailed) {
        m.field = Field(FieldStatus::kInvalid, v.RawJSON());
        return m;
      }
      items[item.key()] = std::move(c.value);
    }
    m.value = std::move(items);
    return m;
  }

  // An inline member: the record's own value, whatever its JSON kind, read as T strictly, so
  // that one value can fill several typed forms of a merged record. A value of another kind, or
  // one the lenient reading would coerce, leaves the member zero and missing (no outcome); null
  // is null.
  template <class T, class Convert>
  Member<T> GetInline(Convert convert) const {
    Member<T> m;
    if (!node_.exists()) return m;
    if (node_.IsNull()) {
      m.field = Field(FieldStatus::kNull, node_.RawJSON());
      return m;
    }
    Converted<T> c = convert(node_);
    if (c.fit != Fit::kExact) return m;
    m.value = std::move(c.value);
    m.field = Field(FieldStatus::kValid, node_.RawJSON());
    return m;
  }

  // The members of the object that `desc` does not declare, with their raw text: null for a
  // JSON null, invalid otherwise (nothing declared can hold them).
  std::map<std::string, Field> Undeclared(const TypeDesc& desc) const;

 private:
  static Field Presence(View v) {
    if (!v.exists()) return Field();
    if (v.IsNull()) return Field(FieldStatus::kNull, v.RawJSON());
    return Field(FieldStatus::kValid, v.RawJSON());
  }

  template <class Convert>
  auto Scalar(std::string_view key, Convert convert) const
      -> Member<decltype(convert(View()).value)> {
    View v = Lookup(key);
    Member<decltype(convert(View()).value)> m;
    m.field = Presence(v);
    if (!m.field.Valid()) return m;
    auto c = convert(v);
    m.value = std::move(c.value);
    if (c.fit == Fit::kFailed) m.field = Field(FieldStatus::kInvalid, v.RawJSON());
    return m;
  }

  View node_;
};

// Whether `node` reads as a value of `kind` (lists and maps: of `element`) without a coercion,
// as an inline member must. Records and unions take any value.
bool ReadsStrictly(ValueKind kind, ValueKind element, View node);

// Element converters for lists and maps of records and unions, which never fail.
template <class R>
Converted<R> ToRecord(View v) {
  return {R(v), Fit::kExact};
}
inline Converted<View> ToNode(View v) { return {v, Fit::kExact}; }

// Element converters for lists and maps nested in a list or map: a value of the other JSON kind,
// or an item that fails, fails the element; the worst fit of the items is the element's.
template <class Container, class Convert>
auto ToCollectionOf(Convert convert) {
  return [convert](View v) {
    constexpr bool kMap = requires { typename Container::key_type; };
    Converted<Container> out;
    if (kMap ? !v.IsObject() : !v.IsArray()) {
      out.fit = Fit::kFailed;
      return out;
    }
    for (View item : v) {
      auto c = convert(item);
      if (c.fit > out.fit) out.fit = c.fit;
      if constexpr (kMap) {
        out.value[item.key()] = std::move(c.value);
      } else {
        out.value.push_back(std::move(c.value));
      }
    }
    return out;
  };
}
template <class T, class Convert>
auto ToListOf(Convert convert) {
  return ToCollectionOf<std::vector<T>>(convert);
}
template <class T, class Convert>
auto ToMapOf(Convert convert) {
  return ToCollectionOf<std::map<std::string, T>>(convert);
}

}  // namespace kiv::json

#endif  // KIV_JSON_RECORD_H_
