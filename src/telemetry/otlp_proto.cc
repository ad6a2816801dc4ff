/*
 * Serialises spans into protobuf wire bytes by appending to plain strings. EncodeExportRequest
 * drives it: it groups the spans by scope and nests the resource, scope and span messages, while
 * EncodeSpan and AnyValue build the inner ones. A nested message carries its length in front, so
 * it is first completed in a string of its own and then copied into its parent through Bytes. The
 * helpers keep no state between calls, and fields come out in the order they are written.
 */
#include "kiv/telemetry/otlp_proto.h"

#include <cstring>

#include <kiv/json/utf8.h>

namespace kiv::telemetry {
namespace {

enum Wire : uint32_t { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// Seven bits go out per byte, lowest group first, and the high bit marks that more follow. For 300
// the loop emits 0xAC and leaves 2, which ends the number as 0x02. Zero still yields one byte.
void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The wire type takes the low three bits. Field 15 with kLen gives 122, a single byte; field 16
// with kFixed32 gives 133, which already needs two.
void Tag(std::string& out, uint32_t field, Wire wire) { Varint(out, (field << 3) | wire); }

// Writes the field even when `bytes` is empty, as tag and zero length, so a present but empty
// message stays distinct from an absent one.
void Bytes(std::string& out, uint32_t field, std::string_view bytes) {
  Tag(out, field, kLen);
  Varint(out, bytes.size());
  out.append(bytes);
}

// A protobuf string must be UTF-8, and a strict collector rejects the whole batch over one
// that is not; an attribute may carry bytes typed on a command line, so they are replaced.
void Utf8(std::string& out, uint32_t field, std::string_view s) {
  if (json::IsValidUTF8(s)) {
    Bytes(out, field, s);
  } else {
    Bytes(out, field, json::ToValidUTF8(s));
  }
}

// For plain proto3 strings, where a missing field reads back as empty. A oneof member has to go
// through Utf8 instead, or an empty value would lose its kind.
void String(std::string& out, uint32_t field, std::string_view s) {
  if (!s.empty()) Utf8(out, field, s);
}

// Zero is left out because it is the default a reader assumes. The shifts put the lowest byte
// first whatever the byte order of the host.
void Fixed64(std::string& out, uint32_t field, uint64_t v) {
  if (v == 0) return;
  Tag(out, field, kFixed64);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void Fixed32(std::string& out, uint32_t field, uint32_t v) {
  if (v == 0) return;
  Tag(out, field, kFixed32);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void VarintField(std::string& out, uint32_t field, uint64_t v) {
  if (v == 0) return;
  Tag(out, field, kVarint);
  Varint(out, v);
}

// AnyValue members are a oneof: written even at their default, so an empty string or false
// still says which kind the value is.
std::string AnyString(std::string_view s) {
  std::string out;
  Utf8(out, 1, s);
  return out;
}
std::string AnyBool(bool b) {
  std::string out;
  Tag(out, 2, kVarint);
  Varint(out, b ? 1 : 0);
  return out;
}
std::string AnyInt(int64_t v) {
  std::string out;
  Tag(out, 3, kVarint);
  // The cast keeps the two's complement bits, as protobuf's int64 needs; a negative number
  // therefore always takes ten bytes.
  Varint(out, static_cast<uint64_t>(v));
  return out;
}
std::string AnyDouble(double d) {
  std::string out;
  uint64_t bits;
  // Copies the bit pattern rather than converting the number, so the fraction, NaN and negative
  // zero survive. Fixed64 is not used here since it would drop 0.0.
  std::memcpy(&bits, &d, 8);
  Tag(out, 4, kFixed64);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return out;
}

// Wraps each element as an AnyValue of its own in field 1 of the array message. An empty vector
// still writes field 5 with length zero, which keeps it an empty array rather than no value.
template <class T, class F>
std::string AnyArray(const std::vector<T>& values, F one) {
  std::string array;
  for (const auto& v : values) Bytes(array, 1, one(v));
  std::string out;
  Bytes(out, 5, array);
  return out;
}

std::string AnyValue(const AttributeValue& value) {
  struct Visit {
    std::string operator()(const std::string& s) { return AnyString(s); }
    std::string operator()(bool b) { return AnyBool(b); }
    std::string operator()(int64_t v) { return AnyInt(v); }
    std::string operator()(double d) { return AnyDouble(d); }
    std::string operator()(const std::vector<std::string>& v) {
      return AnyArray(v, [](const std::string& s) { return AnyString(s); });
    }
    std::string operator()(const std::vector<int64_t>& v) { return AnyArray(v, AnyInt); }
    std::string operator()(const std::vector<double>& v) { return AnyArray(v, AnyDouble); }
    std::string operator()(const std::vector<bool>& v) {
      std::string array;
      for (bool b : v) Bytes(array, 1, AnyBool(b));
      std::string out;
      Bytes(out, 5, array);
      return out;
    }
  };
  return std::visit(Visit{}, value);
}

void KeyValues(std::string& out, uint32_t field, const Attributes& attrs) {
  for (const Attribute& a : attrs) {
    std::string kv;
    String(kv, 1, a.key);
    Bytes(kv, 2, AnyValue(a.value));
    Bytes(out, field, kv);
  }
}

std::string EncodeSpan(const SpanData& s) {
  std::string out;
  Bytes(out, 1, std::string_view(reinterpret_cast<const char*>(s.context.trace_id.data()), 16));
  Bytes(out, 2, std::string_view(reinterpret_cast<const char*>(s.context.span_id.data()), 8));
  String(out, 3, s.context.trace_state);
  bool root = true;
  // An all-zero parent id means there is no parent; the field is then omitted, which marks the
  // span as a root.
  for (uint8_t b : s.parent_span_id) root &= b == 0;
  if (!root) {
    Bytes(out, 4, std::string_view(reinterpret_cast<const char*>(s.parent_span_id.data()), 8));
  }
  String(out, 5, s.name);
  // The enumerator goes out as its number, so the values of SpanKind, like those of StatusCode
  // below, are part of the wire format and cannot be renumbered freely.
  VarintField(out, 6, static_cast<uint64_t>(s.kind));
  Fixed64(out, 7, s.start_unix_nano);
  Fixed64(out, 8, s.end_unix_nano);
  KeyValues(out, 9, s.attributes);
  if (s.status != StatusCode::kUnset || !s.status_message.empty()) {
    std::string status;
    String(status, 2, s.status_message);
    VarintField(status, 3, static_cast<uint64_t>(s.status));
    Bytes(out, 15, status);
  }
  Fixed32(out, 16, s.context.flags);
  return out;
}

}  // namespace

std::string EncodeExportRequest(const Attributes& resource, const std::vector<SpanData>& spans) {
  // These point into `spans`, which must stay unchanged until the groups are written. For scopes
  // A, B, A the list is A, B, and the first group then gets the first and third span in their
  // original order.
  std::vector<const Scope*> scopes;
  for (const SpanData& s : spans) {
    bool seen = false;
    for (const Scope* sc : scopes)
      seen |= sc->name == s.scope.name && sc->version == s.scope.version;
    if (!seen) scopes.push_back(&s.scope);
  }
  std::string rs;
  std::string res;
  KeyValues(res, 1, resource);
  // The resource message is written even with no attributes, and with no spans the request still
  // holds this one entry.
  Bytes(rs, 1, res);
  for (const Scope* scope : scopes) {
    std::string ss;
    std::string sc;
    String(sc, 1, scope->name);
    String(sc, 2, scope->version);
    Bytes(ss, 1, sc);
    for (const SpanData& s : spans) {
      if (s.scope.name == scope->name && s.scope.version == scope->version) {
        Bytes(ss, 2, EncodeSpan(s));
      }
    }
    Bytes(rs, 2, ss);
  }
  std::string out;
  Bytes(out, 1, rs);
  return out;
}

}  // namespace kiv::telemetry
