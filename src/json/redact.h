// Debug text of records that never shows their secrets. Reply records print from their node and
// type description; request records print through their generated DebugString. A member marked
// secret prints as "REDACTED" whether or not it holds a value, and so does the metadata (raw
// text) of a record whose description is marked redacted. JSON encoding is not affected.
#ifndef KIV_JSON_REDACT_H_
#define KIV_JSON_REDACT_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/json/box.h>
#include <kiv/json/constant.h>
#include <kiv/json/document.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/type_desc.h>

namespace kiv::json {

inline constexpr std::string_view kRedacted = "REDACTED";

// "{Name:value Name:value JSON:...}" in the description's member order.
std::string DebugString(const TypeDesc& desc, View node);

// Request-side printing, one overload per member kind. The container overloads are declared
// first so that they find each other when nested. The scalar ones are defined out of line: a
// request record's DebugString calls one per member, and there are thousands of members.
template <class T>
void AppendDebug(std::string* out, const std::optional<T>& v);
template <class T>
void AppendDebug(std::string* out, const Box<T>& v);
template <class T>
void AppendDebug(std::string* out, const std::vector<T>& items);
template <class T>
void AppendDebug(std::string* out, const std::map<std::string, T>& items);
void AppendDebug(std::string* out, const std::string& s);
void AppendDebug(std::string* out, bool b);
void AppendDebug(std::string* out, int64_t n);
void AppendDebug(std::string* out, double d);
void AppendDebug(std::string* out, const RawValue& r);
void AppendDebug(std::string* out, const base::Time& t);
// An Opt prints "null" when null and its value's text otherwise, the zero value included.
void AppendDebug(std::string* out, const Opt<std::string>& o);
void AppendDebug(std::string* out, const Opt<bool>& o);
void AppendDebug(std::string* out, const Opt<int64_t>& o);
void AppendDebug(std::string* out, const Opt<double>& o);
void AppendDebug(std::string* out, const Opt<base::Time>& o);
template <FixedString kWire>
void AppendDebug(std::string* out, const Constant<kWire>& c) {
  AppendDebug(out, c.text());
}
template <class T>
  requires requires(const T& t) { t.DebugString(); }
void AppendDebug(std::string* out, const T& v) {
  out->append(v.DebugString());
}
template <class T>
void AppendDebug(std::string* out, const std::optional<T>& v) {
  if (v) {
    AppendDebug(out, *v);
  } else {
    out->append("<nil>");
  }
}
template <class T>
void AppendDebug(std::string* out, const Box<T>& v) {
  if (v) {
    AppendDebug(out, *v);
  } else {
    out->append("<nil>");
  }
}
template <class T>
void AppendDebug(std::string* out, const std::vector<T>& items) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(' ');
    AppendDebug(out, items[i]);
  }
  out->push_back(']');
}
template <class T>
void AppendDebug(std::string* out, const std::map<std::string, T>& items) {
  out->append("map[");
  bool first = true;
  for (const auto& [k, v] : items) {
    if (!first) out->push_back(' ');
    first = false;
    out->append(k);
    out->push_back(':');
    AppendDebug(out, v);
  }
  out->push_back(']');
}

// The debug text of one request record or union, "{Name:value Name:value}", built member by
// member in declared order.
class DebugFields {
 public:
  template <class T>
  void Add(std::string_view name, const T& value) {
    AppendDebug(Key(name), value);
  }
  // A secret member: "REDACTED" whether or not it holds a value.
  void AddRedacted(std::string_view name);
  std::string Finish();

 private:
  // Starts the member `name` and gives the text to append its value to.
  std::string* Key(std::string_view name);

  std::string text_ = "{";
  bool first_ = true;
};

}  // namespace kiv::json

#endif  // KIV_JSON_REDACT_H_
