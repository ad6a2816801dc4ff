// Structured output into a record: the JSON Schema of a record type, reduced to what the
// service accepts and kept per type for the whole process, and the reply's first text block
// decoded into a value of that type.
//
// Two kinds of record serve: the API's own (request records, and reply records as Owned<T>),
// described by the tables the library already has of them, and the caller's own, described by a
// list of its members that the compiler checks:
//
//   struct Weather {
//     std::string city;
//     double celsius = 0;
//     std::optional<std::string> note;  // optional members are not required
//   };
//   template <>
//   struct sdk::messages::OutputFields<Weather> {
//     static constexpr auto kFields =
//         std::make_tuple(OutputField("city", &Weather::city),
//                         OutputField("celsius", &Weather::celsius),
//                         OutputField("note", &Weather::note));
//   };
//
//   Weather weather;
//   auto reply = client.beta().messages().NewStructured(ctx, params, &weather);
//   // reply->message is the reply; reply->parsed tells whether `weather` was filled.
//
// Members may be texts, booleans, integers, floating-point numbers, std::optional,
// std::vector, std::map with text keys, and records of either kind.
#ifndef KIV_SDK_MESSAGES_STRUCTURED_OUTPUT_H_
#define KIV_SDK_MESSAGES_STRUCTURED_OUTPUT_H_

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include <kiv/api/beta_messages_message.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/type_desc.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/owned.h>

namespace kiv::sdk::messages {

// The members of a caller's record, specialised by the caller (above).
template <class T>
struct OutputFields;

template <class Record, class Member>
struct OutputFieldDesc {
  std::string_view key;
  Member Record::*member;
};
template <class Record, class Member>
constexpr OutputFieldDesc<Record, Member> OutputField(std::string_view key,
                                                      Member Record::*member) {
  return {key, member};
}

inline constexpr std::string_view kStructuredOutputError =
    "quorvelid: failed to parse structured output";

namespace output_internal {

template <class T>
concept Described = requires { OutputFields<T>::kFields; };
template <class T>
concept Generated = requires(T t, std::string_view s) {
  { T::Desc() } -> std::same_as<const json::TypeDesc&>;
  t.UnmarshalJSON(s);
};
template <class T>
struct IsOwned : std::false_type {};
template <class V>
struct IsOwned<Owned<V>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class V>
struct IsVector<std::vector<V>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

// The schema of an API record or union from its table, nested types written inline.
void AppendDescSchema(std::string& out, const json::TypeDesc& desc);
// The reduced schema of a root, "$schema" first; cached under `type` after the first call.
base::Result<std::string> CachedSchema(std::type_index type,
                                       const std::function<std::string()>& generate);
// Where a value sits in the reply, written out only for an error: "items[2].count".
struct KeyPath {
  enum class Step : uint8_t { kRoot, kMember, kEntry, kItem };
  const KeyPath* parent = nullptr;
  Step step = Step::kRoot;
  std::string_view key;  // a record member's or a map entry's
  size_t index = 0;      // a list item's
};
std::string PathText(const KeyPath& path);
// "<path>: cannot decode <value> as <what>".
base::Error DecodeError(std::string_view what, json::View v, const KeyPath& path);
// "<path>: <number as written> <why>".
base::Error NumberError(json::View v, const KeyPath& path, std::string_view why);
// Whether a number that Int() or Uint() refused has a fraction, rather than being too large.
bool Fractional(json::View v);
// The nearest T to the number `v`; false when it lies beyond T's range. A number too small for
// T reads as zero.
template <class T>
bool NearestFloat(json::View v, T* out);

template <class T>
void AppendSchema(std::string& out) {
  if constexpr (std::same_as<T, std::string>) {
    out += R"({"type":"string"})";
  } else if constexpr (std::same_as<T, bool>) {
    out += R"({"type":"boolean"})";
  } else if constexpr (std::integral<T>) {
    out += R"({"type":"integer"})";
  } else if constexpr (std::floating_point<T>) {
    out += R"({"type":"number"})";
  } else if constexpr (IsOptional<T>::value) {
    AppendSchema<typename T::value_type>(out);
  } else if constexpr (IsVector<T>::value) {
    out += R"({"type":"array","items":)";
    AppendSchema<typename T::value_type>(out);
    out += '}';
  } else if constexpr (IsMap<T>::value) {
    out += R"({"type":"object","additionalProperties":)";
    AppendSchema<typename T::mapped_type>(out);
    out += '}';
  } else if constexpr (IsOwned<T>::value) {
    AppendDescSchema(out, std::remove_cvref_t<decltype(*std::declval<T>())>::Desc());
  } else if constexpr (Generated<T>) {
    AppendDescSchema(out, T::Desc());
  } else {
    static_assert(Described<T>, "describe the record with OutputFields<T>");
    out += R"({"type":"object","properties":{)";
    std::string required;
    bool first = true;
    std::apply(
        [&](const auto&... field) {
          ((out += first ? "" : ",", first = false, json::AppendString(out, field.key), out += ':',
            AppendSchema<std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>>(out),
            IsOptional<std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>>::value
                ? void()
                : (required += required.empty() ? "" : ",", json::AppendString(required, field.key),
                   void())),
           ...);
        },
        OutputFields<T>::kFields);
    out += "},\"required\":[" + required + "]}";
  }
}

template <class T>
std::string IntegerName() {
  std::string bits = std::to_string(sizeof(T) * 8);
  if (!std::is_signed_v<T>) return "an unsigned " + bits + "-bit integer";
  return (sizeof(T) == 1 ? "an " : "a ") + bits + "-bit integer";
}
template <class T>
constexpr std::string_view FloatName() {
  if constexpr (std::same_as<T, float>) return "float";
  if constexpr (std::same_as<T, double>) return "double";
  return "long double";
}

template <class T>
base::Error IntegerError(json::View v, const KeyPath& path) {
  return NumberError(v, path,
                     Fractional(v) ? "is not a whole number" : "does not fit " + IntegerName<T>());
}

template <class T>
base::Status Decode(json::View v, T* out, const KeyPath& path) {
  if constexpr (std::same_as<T, std::string>) {
    if (!v.IsString()) return std::unexpected(DecodeError("string", v, path));
    *out = v.String();
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.IsBool()) return std::unexpected(DecodeError("bool", v, path));
    *out = v.kind() == json::Kind::kTrue;
  } else if constexpr (std::integral<T>) {
    // Only a whole number inside the member's range: nothing wraps round or is cut off.
    if (!v.IsNumber()) return std::unexpected(DecodeError("integer", v, path));
    if constexpr (std::is_signed_v<T>) {
      std::optional<int64_t> n = v.Int();
      if (!n) return std::unexpected(IntegerError<T>(v, path));
      if constexpr (sizeof(T) < sizeof(int64_t)) {
        if (*n < std::numeric_limits<T>::min() || *n > std::numeric_limits<T>::max()) {
          return std::unexpected(IntegerError<T>(v, path));
        }
      }
      *out = static_cast<T>(*n);
    } else {
      std::optional<uint64_t> n = v.Uint();
      if (!n) return std::unexpected(IntegerError<T>(v, path));
      if constexpr (sizeof(T) < sizeof(uint64_t)) {
        if (*n > std::numeric_limits<T>::max()) {
          return std::unexpected(IntegerError<T>(v, path));
        }
      }
      *out = static_cast<T>(*n);
    }
  } else if constexpr (std::floating_point<T>) {
    if (!v.IsNumber()) return std::unexpected(DecodeError("number", v, path));
    T value = 0;
    if (!NearestFloat(v, &value)) {
      return std::unexpected(
          NumberError(v, path, "is beyond the range of a " + std::string(FloatName<T>())));
    }
    *out = value;
  } else if constexpr (IsOptional<T>::value) {
    if (!v.exists() || v.IsNull()) {
      out->reset();
      return {};
    }
    return Decode(v, &out->emplace(), path);
  } else if constexpr (IsVector<T>::value) {
    if (!v.IsArray()) return std::unexpected(DecodeError("array", v, path));
    out->clear();
    size_t index = 0;
    for (json::View item : v) {
      KeyPath at{&path, KeyPath::Step::kItem, {}, index++};
      KIV_RETURN_IF_ERROR(Decode(item, &out->emplace_back(), at));
    }
  } else if constexpr (IsMap<T>::value) {
    if (!v.IsObject()) return std::unexpected(DecodeError("object", v, path));
    out->clear();
    for (json::View m : v) {
      std::string key = m.key();
      KeyPath at{&path, KeyPath::Step::kEntry, key};
      KIV_RETURN_IF_ERROR(Decode(m, &(*out)[key], at));
    }
  } else if constexpr (IsOwned<T>::value) {
    if (!v.IsObject()) return std::unexpected(DecodeError("object", v, path));
    *out = T(std::string(v.RawJSON()));
  } else if constexpr (Generated<T>) {
    if (!v.IsObject()) return std::unexpected(DecodeError("object", v, path));
    if (auto s = out->UnmarshalJSON(v.RawJSON()); !s) {
      if (path.step == KeyPath::Step::kRoot) return s;
      return std::unexpected(base::Error::Wrap(PathText(path), s.error()));
    }
  } else {
    static_assert(Described<T>, "describe the record with OutputFields<T>");
    if (!v.IsObject()) return std::unexpected(DecodeError("object", v, path));
    base::Status status;
    std::apply(
        [&](const auto&... field) {
          // Keys the reply leaves out keep the member's value; keys the record lacks are ignored.
          ((status && v.Get(field.key).exists()
                ? (status = Decode(v.Get(field.key), &(out->*(field.member)),
                                   KeyPath{&path, KeyPath::Step::kMember, field.key}),
                   void())
                : void()),
           ...);
        },
        OutputFields<T>::kFields);
    return status;
  }
  return {};
}

base::Result<json::Document> OutputDocument(const api::BetaMessage& message);

}  // namespace output_internal

// The reduced JSON Schema of T: generated once per type for the whole process.
template <class T>
base::Result<std::string> OutputSchema() {
  return output_internal::CachedSchema(typeid(T), [] {
    std::string out;
    output_internal::AppendSchema<T>(out);
    return out;
  });
}

// Decodes the first text block of `message` into `dest`. Every failure wraps
// kStructuredOutputError; a reply without a text block fails with "...: no text content block
// found in response". Later text blocks are never tried.
//
// A number fills an integer member only when it is a whole number (2, 2.0, 2e0) inside the
// member's range, and a floating-point member with its nearest value unless it lies beyond the
// member's range; anything else fails, naming the member's key path and the number as written
// ("...: items[2].count: 4294967376 does not fit a 32-bit integer"; a map entry's key is quoted:
// `codes["a b"]`).
//
// A failed decode leaves `*dest` as it was: the record is decoded into a copy of it (so that
// keys the reply leaves out keep their values), which replaces it only when every value fits.
template <class T>
base::Status ParseOutput(const api::BetaMessage& message, T* dest) {
  KIV_ASSIGN_OR_RETURN(auto doc, output_internal::OutputDocument(message));
  T decoded = *dest;
  if (auto s = output_internal::Decode(doc.root(), &decoded, output_internal::KeyPath{}); !s) {
    return std::unexpected(base::Error::Wrap(std::string(kStructuredOutputError), s.error()));
  }
  *dest = std::move(decoded);
  return {};
}

// A reply whose first text block was decoded into the caller's record: `parsed` is that
// decoding's outcome.
struct StructuredReply {
  Owned<api::BetaMessage> message;
  base::Status parsed;
};

namespace output_internal {

// The schema a structured call asks for: T's, or none (empty) when `params` names an output
// format of its own.
template <class T, class Params>
base::Result<std::string> SchemaToAskFor(const Params& params) {
  if (!params.output_config.format.IsZero() || !params.output_format.IsZero()) return "";
  return OutputSchema<T>();
}

template <class T>
StructuredReply Decoded(Owned<api::BetaMessage> message, T* output) {
  StructuredReply out{std::move(message), {}};
  out.parsed = ParseOutput(*out.message, output);
  return out;
}

}  // namespace output_internal

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_STRUCTURED_OUTPUT_H_
