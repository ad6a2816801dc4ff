// Encoders of request parameters. The generated AppendJSON of a request record writes its
// members through ObjectEncoder, which gives effect to the record's metadata slot (null,
// override, extra members); that of a request union goes through EncodeUnion, which writes the
// one present member. Nested values are reached through their own AppendJSON, at any depth.
#ifndef KIV_JSON_PARAM_ENCODE_H_
#define KIV_JSON_PARAM_ENCODE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/json/box.h>
#include <kiv/json/constant.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_meta.h>
#include <kiv/json/writer.h>

namespace kiv::json {

// JSON text held as it is, written into the request once it has been checked to be one JSON
// value: compacted as the encoder writes every value (no white space; <, > and & escaped), which
// changes no number's digits and no string's content, so a received value goes back as it came.
struct RawValue {
  std::string text;
  bool IsZero() const { return text.empty(); }
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// The JSON string of `s`, escaped as the writer escapes every string.
inline void AppendQuoted(std::string* out, std::string_view s) { AppendString(*out, s); }

// The container overloads are declared first so that they find each other when nested.
template <class T>
base::Status AppendValue(std::string* out, const std::vector<T>& items);
template <class T>
base::Status AppendValue(std::string* out, const std::optional<T>& v);
template <class T>
base::Status AppendValue(std::string* out, const Box<T>& v);
template <class T>
base::Status AppendValue(std::string* out, const std::map<std::string, T>& items);

inline base::Status AppendValue(std::string* out, const std::string& s) {
  AppendQuoted(out, s);
  return {};
}
inline base::Status AppendValue(std::string* out, bool b) {
  out->append(b ? "true" : "false");
  return {};
}
inline base::Status AppendValue(std::string* out, int64_t n) {
  out->append(std::to_string(n));
  return {};
}
inline base::Status AppendValue(std::string* out, double d) { return AppendFloat64(*out, d); }
// Date-times go out in RFC 3339 with at most six fractional digits.
inline base::Status AppendValue(std::string* out, const base::Time& t) {
  AppendTime(*out, t);
  return {};
}
// Text that is not one JSON value fails the encoding rather than corrupt the request body.
base::Status AppendValue(std::string* out, const RawValue& raw);
template <FixedString kWire>
base::Status AppendValue(std::string* out, const Constant<kWire>& c) {
  AppendQuoted(out, c.Value());
  return {};
}
template <class T>
base::Status AppendValue(std::string* out, const Opt<T>& o) {
  if (!o.Valid()) {
    out->append("null");
    return {};
  }
  return AppendValue(out, o.value());
}
// Request records and unions: their own encoder; a failure names the type it came from.
template <class T>
  requires requires(const T& t, std::string* s) { t.AppendJSON(s); }
base::Status AppendValue(std::string* out, const T& v) {
  base::Status s = v.AppendJSON(out);
  if (!s) return base::Fail(MakeMarshalerError(std::string(T::kTypeName), std::move(s.error())));
  return {};
}
template <class T>
base::Status AppendValue(std::string* out, const std::vector<T>& items) {
  out->push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out->push_back(',');
    KIV_RETURN_IF_ERROR(AppendValue(out, items[i]));
  }
  out->push_back(']');
  return {};
}
template <class T>
base::Status AppendValue(std::string* out, const std::optional<T>& v) {
  if (!v) {
    out->append("null");
    return {};
  }
  return AppendValue(out, *v);
}
template <class T>
base::Status AppendValue(std::string* out, const Box<T>& v) {
  if (!v) {
    out->append("null");
    return {};
  }
  return AppendValue(out, *v);
}
template <class T>
base::Status AppendValue(std::string* out, const std::map<std::string, T>& items) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) out->push_back(',');
    first = false;
    AppendQuoted(out, key);
    out->push_back(':');
    KIV_RETURN_IF_ERROR(AppendValue(out, value));
  }
  out->push_back('}');
  return {};
}

// The text of a query or header value: texts as they are, booleans "true"/"false", numbers in
// decimal (a float in its shortest plain digits, never with an exponent: 1e-7 is 0.0000001).
inline std::string QueryText(const std::string& s) { return s; }
inline std::string QueryText(bool b) { return b ? "true" : "false"; }
inline std::string QueryText(int64_t n) { return std::to_string(n); }
std::string QueryText(double d);
inline std::string QueryText(const base::Time& t) { return base::FormatRfc3339(t); }
template <FixedString kWire>
std::string QueryText(const Constant<kWire>& c) {
  return std::string(c.Value());
}

namespace param_encode_internal {

// AppendValue for a value of type T behind a plain pointer: an encoder keeps one of these per
// member type instead of compiling the encoding at every member.
using Writer = base::Status (*)(std::string* out, const void* value);
template <class T>
base::Status Write(std::string* out, const void* value) {
  return AppendValue(out, *static_cast<const T*>(value));
}

}  // namespace param_encode_internal

// Appends one query or header member, out of line: a record's AppendQuery is one call per member.
void AddPair(std::vector<std::pair<std::string, std::string>>* out, std::string_view name,
             std::string value);

// Writes one request record. Build it on the record's slot, check Decided() (the slot alone
// settles the output), add the members in declared order, then Finish(). A member that fails
// to encode ends the writing: the members after it are passed over and Finish reports it.
class ObjectEncoder {
 public:
  // `extras` replaces the slot's extra members for the records that keep them in a public
  // field; pass nullptr to use the slot's.
  ObjectEncoder(std::string* out, const ParamMeta& meta, const ExtraFields* extras = nullptr);
  ~ObjectEncoder();

  // True when the slot made the value null or an override and it is already written (Finish
  // still reports an override that is not JSON).
  bool Decided() const { return decided_; }

  // A member written whatever it holds (required and constant members).
  template <class T>
  void Member(std::string_view key, const T& value) {
    Write(key, &value, &param_encode_internal::Write<T>);
  }
  // A member left out while omitted (Opt in its omitted state, empty list or record).
  // An omitted member is not written at all, so an extra member of the same name is appended
  // after the record's own members rather than put in its place.
  template <class T>
  void OmitZero(std::string_view key, const T& value) {
    if (!IsOmitted(value)) Member(key, value);
  }
  template <class T>
  void OmitZero(std::string_view key, const std::optional<T>& value) {
    if (value) Member(key, value);
  }

  base::Status Finish();

 private:
  void Write(std::string_view key, const void* value, param_encode_internal::Writer write);
  // Starts the member; false when an extra member takes its place (written here instead).
  bool Key(std::string_view key);

  std::string* out_;
  const ExtraFields* extras_ = nullptr;  // null or non-empty
  std::set<std::string_view> written_;
  base::Status pending_;  // a bad extra value met while writing members
  base::Status failed_;   // the member that failed to encode, which wins over pending_
  bool first_ = true;
  bool decided_ = false;
};

// Writes one request union from the presence of its members (IsOmitted false), given in
// declared order. `type_name` names the union in the error for two or more present members.
class UnionEncoder {
 public:
  UnionEncoder(std::string_view type_name, const ParamMeta& meta)
      : type_name_(type_name), meta_(meta) {}

  template <class T>
  void Member(const T& value) {
    if (!IsOmitted(value)) Present(&value, &param_encode_internal::Write<T>);
  }
  template <class T>
  void Member(const std::optional<T>& value) {
    if (value) Present(&*value, &param_encode_internal::Write<T>);
  }
  template <class T>
  void Member(const Box<T>& value) {
    if (value) Present(&*value, &param_encode_internal::Write<T>);
  }
  base::Status Finish(std::string* out);

 private:
  void Present(const void* value, param_encode_internal::Writer write) {
    ++present_;
    value_ = value;
    write_ = write;
  }

  std::string_view type_name_;
  const ParamMeta& meta_;
  int present_ = 0;
  const void* value_ = nullptr;  // the last present member, written by write_
  param_encode_internal::Writer write_ = nullptr;
};

// The whole JSON text of a request record or union.
template <class T>
base::Result<std::string> Marshal(const T& v) {
  std::string out;
  KIV_RETURN_IF_ERROR(v.AppendJSON(&out));
  return out;
}

}  // namespace kiv::json

#endif  // KIV_JSON_PARAM_ENCODE_H_
