// Reading request records and unions back from JSON, the inverse of param_encode.h. The
// generator writes one small DecodeFrom per request type that names its members; the rules for
// each kind of member live here once.
//
// Every reading leaves its target as it was when it fails, so a record reads each member in
// place.
//
// The reading is lenient, as for replies: a member whose value has the wrong kind is left as it
// was, a key that the record does not declare becomes one of its extra fields (so the record
// encodes back with every key it was read from), and a JSON null sets an Opt's null state and
// leaves every other member as it was. Only a union that no variant
// fits fails, and inside a record even that failure is absorbed into the record's own reading:
// the member stays unset and the other members still decode. At the root the failure is the
// result.
#ifndef KIV_JSON_PARAM_DECODE_H_
#define KIV_JSON_PARAM_DECODE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/json/box.h>
#include <kiv/json/constant.h>
#include <kiv/json/convert.h>
#include <kiv/json/document.h>
#include <kiv/json/kind_name.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>
#include <kiv/json/scanner.h>
#include <kiv/json/type_desc.h>

namespace kiv::json {

// A request type that a bare string can stand in for, in the place of a list of it: the list
// then holds the one element FromString builds. The API description marks such types.
template <class T>
concept PromotesString = requires(std::string s) {
  { T::FromString(std::move(s)) } -> std::same_as<T>;
};

// Request records and unions decode themselves; their DecodeFrom is generated.
template <class T>
concept DecodesItself = requires(T t, View v) {
  { t.DecodeFrom(v) } -> std::same_as<base::Status>;
};

// The container overloads come first so that they find each other when nested.
template <class T>
base::Status DecodeParam(View v, std::optional<std::vector<T>>* out);
template <class T>
base::Status DecodeParam(View v, std::vector<T>* out);
template <class T>
base::Status DecodeParam(View v, std::optional<std::map<std::string, T>>* out);
template <class T>
base::Status DecodeParam(View v, std::map<std::string, T>* out);
template <class T>
base::Status DecodeParam(View v, std::optional<T>* out);
template <class T>
base::Status DecodeParam(View v, Box<T>* out);
template <class T>
base::Status DecodeParam(View v, Opt<T>* out);

namespace param_decode_internal {

// Keeps a converted value unless the conversion found no reading at all.
template <class T>
base::Status Take(Converted<T> c, T* out) {
  if (c.fit != Fit::kFailed) *out = std::move(c.value);
  return {};
}

}  // namespace param_decode_internal

inline base::Status DecodeParam(View v, std::string* out) {
  return param_decode_internal::Take(ToText(v), out);
}
inline base::Status DecodeParam(View v, bool* out) {
  return param_decode_internal::Take(ToBool(v), out);
}
inline base::Status DecodeParam(View v, int64_t* out) {
  return param_decode_internal::Take(ToInt(v), out);
}
inline base::Status DecodeParam(View v, double* out) {
  return param_decode_internal::Take(ToFloat(v), out);
}
inline base::Status DecodeParam(View v, base::Time* out) {
  return param_decode_internal::Take(ToTime(v), out);
}
// Raw and any-value members keep the value's text exactly as it came.
inline base::Status DecodeParam(View v, RawValue* out) {
  out->text = std::string(v.RawJSON());
  return {};
}
// A constant keeps the text that arrived, so a value the client does not know goes back as is.
template <FixedString kWire>
base::Status DecodeParam(View v, Constant<kWire>* out) {
  if (v.IsString()) *out = Constant<kWire>(v.String());
  return {};
}
template <DecodesItself T>
base::Status DecodeParam(View v, T* out) {
  return out->DecodeFrom(v);
}

template <class T>
base::Status DecodeParam(View v, Opt<T>* out) {
  if (v.IsNull()) {
    *out = Opt<T>::Null();
    return {};
  }
  Converted<T> c;
  if constexpr (std::is_same_v<T, std::string>) {
    c = ToText(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    c = ToBool(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    c = ToInt(v);
  } else if constexpr (std::is_same_v<T, double>) {
    c = ToFloat(v);
  } else if constexpr (std::is_same_v<T, base::Time>) {
    c = ToTime(v);
  } else {
    static_assert(sizeof(T) == 0, "no Opt reading for this type");
  }
  if (c.fit != Fit::kFailed) *out = Opt<T>(std::move(c.value));
  return {};
}

template <class T>
base::Status DecodeParam(View v, std::vector<T>* out) {
  if constexpr (PromotesString<T>) {
    if (v.IsString()) {
      std::vector<T> one;
      one.push_back(T::FromString(v.String()));
      *out = std::move(one);
      return {};
    }
  }
  if (!v.IsArray()) return {};
  // Made at its full size, so that no element is ever moved.
  std::vector<T> items(v.size());
  size_t i = 0;
  for (View item : v) {
    KIV_RETURN_IF_ERROR(DecodeParam(item, &items[i++]));
  }
  *out = std::move(items);
  return {};
}

template <class T>
base::Status DecodeParam(View v, std::optional<std::vector<T>>* out) {
  if (!v.IsArray() && !(PromotesString<T> && v.IsString())) return {};
  std::vector<T> items;
  KIV_RETURN_IF_ERROR(DecodeParam(v, &items));
  *out = std::move(items);
  return {};
}

template <class T>
base::Status DecodeParam(View v, std::map<std::string, T>* out) {
  if (!v.IsObject()) return {};
  std::map<std::string, T> items;
  for (View member : v) {
    T element{};
    KIV_RETURN_IF_ERROR(DecodeParam(member, &element));
    items[member.key()] = std::move(element);  // a later duplicate key wins
  }
  *out = std::move(items);
  return {};
}

template <class T>
base::Status DecodeParam(View v, std::optional<std::map<std::string, T>>* out) {
  if (!v.IsObject()) return {};
  std::map<std::string, T> items;
  KIV_RETURN_IF_ERROR(DecodeParam(v, &items));
  *out = std::move(items);
  return {};
}

// The set member of a request union, or an optional record: made fresh, then read.
template <class T>
base::Status DecodeParam(View v, std::optional<T>* out) {
  T value{};
  KIV_RETURN_IF_ERROR(DecodeParam(v, &value));
  *out = std::move(value);
  return {};
}
template <class T>
base::Status DecodeParam(View v, Box<T>* out) {
  Box<T> value;
  KIV_RETURN_IF_ERROR(DecodeParam(v, &value.emplace()));
  *out = std::move(value);
  return {};
}

// The JSON kind of a value, as the parameter error texts name it (booleans are "boolean" here).
inline std::string_view KindName(View v) {
  if (v.kind() == Kind::kTrue || v.kind() == Kind::kFalse) return "boolean";
  return UnmarshalKindName(v.kind());
}

namespace param_decode_internal {

// Reads one member of a record, found and not missing, into `out` (a T).
template <class T>
void ReadMember(View v, void* out) {
  T* target = static_cast<T*>(out);
  if (v.IsNull()) {
    if constexpr (requires { T::Null(); }) *target = T::Null();
    return;
  }
  (void)DecodeParam(v, target);
}

}  // namespace param_decode_internal

// Reads the members of one request record from an object node.
class ParamObjectReader {
 public:
  explicit ParamObjectReader(View node) : node_(node) {}

  // Whether the node is an object; a record takes nothing from any other value.
  bool ok() const { return node_.IsObject(); }

  // Reads the member under `key` when present and not null (an Opt takes null as its null
  // state). A failure inside the member leaves it as it was and is not the record's failure.
  template <class T>
  void Member(std::string_view key, T* out) {
    Read(key, out, &param_decode_internal::ReadMember<T>);
  }

  // Keeps every key of the object that `desc` declares no member for, with its value's JSON
  // text, as the record's extra fields (replacing what `meta` held), so that a tool's input
  // schema keeps its further keywords. A reply read for the next request (ReadReceived) drops
  // them instead: they are the reply's keys, not the request's. Leaves `meta` alone when every
  // key is declared.
  void KeepUndeclared(const TypeDesc& desc, ParamMeta* meta) const;

 private:
  // Finds the member under `key` and, when present, hands it to `read`: one call per member.
  void Read(std::string_view key, void* out, void (*read)(View v, void* out)) const;
  // The last member with that key, as the reply decoder reads duplicates.
  View Find(std::string_view key) const;

  View node_;
};

namespace param_decode_internal {
inline thread_local int reading_received = 0;
}  // namespace param_decode_internal

// Whether a ReadReceived is running on this thread. The generated union readers then let the
// reply union that converts to them choose the member, where the description gives one, and
// take a value that no member fits as their override instead of failing; the record readers
// leave out the keys that their reply form does not know.
inline bool KeepsUnreadAsReceived() { return param_decode_internal::reading_received > 0; }

// The request form of a received reply value: the request type reads the reply's JSON with its
// own reader, so each key it declares is copied (an absent one left unset, a null one null) and
// every other key is dropped, while a union of a kind this client does not know, at any depth,
// goes back exactly as it arrived. The reply converts into the next request without losing a
// block, and nothing here fails.
namespace param_decode_internal {
struct ReceivedScope {
  ReceivedScope() { ++reading_received; }
  ~ReceivedScope() { --reading_received; }
};
}  // namespace param_decode_internal

template <DecodesItself R>
R ReadReceived(View node) {
  R out{};
  base::Status read;
  {
    param_decode_internal::ReceivedScope scope;
    read = out.DecodeFrom(node);
  }
  if (!read) return Override<R>(std::string(node.RawJSON()));
  return out;
}

// The same for a member that is no record or union of its own (a list, a text): read in place,
// left as it was when the value has another kind.
template <class T>
void ReadReceivedInto(View node, T* out) {
  param_decode_internal::ReceivedScope scope;
  (void)DecodeParam(node, out);
}

// Parses `text` and reads it into the request record or union `out`. Fails on text that is not
// exactly one JSON value, and with a union's failure at the root; see the top of this file.
// Reads JSON `text` into the request record or union `out` of type `desc`, through `decode`:
// the part of UnmarshalParam that does not depend on the type, compiled once.
base::Status UnmarshalInto(std::string_view text, const TypeDesc& desc, void* out,
                           base::Status (*decode)(void* out, View root));

template <DecodesItself T>
base::Status UnmarshalParam(std::string_view text, T* out) {
  return UnmarshalInto(text, T::Desc(), out,
                       [](void* o, View root) { return static_cast<T*>(o)->DecodeFrom(root); });
}

}  // namespace kiv::json

#endif  // KIV_JSON_PARAM_DECODE_H_
