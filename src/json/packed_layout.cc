/*
 * Appends encoded values to a string and reads them back from an offset into it. A collection is
 * written in steps: PutHeader leaves its length blank, the items follow, and SetLength fills it in
 * while the content still ends the string. Reader is a cursor whose calls move `at` past what they
 * read, so they must come in the order of writing. It checks no bounds and must start where an
 * encoded piece starts.
 */
#include "kiv/json/packed_layout.h"

#include <cstring>

namespace kiv::json::packed_layout {
namespace {

// Low groups go first, and a set high bit says that another byte follows: 300 becomes 0xAC 0x02,
// and 0 is a single zero byte.
void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

void PutText(std::string& out, uint8_t tag, std::string_view text) {
  out += static_cast<char>(tag);
  PutKey(out, text);
}

}  // namespace

void PutKey(std::string& out, std::string_view key) {
  PutVarint(out, key.size());
  out += key;
}

void PutHeader(std::string& out, bool object) {
  out += static_cast<char>(object ? kObjectTag : kListTag);
  out.append(kHeader - 1, '\0');
}

void SetLength(std::string& out, size_t at) {
  // The header is not counted: for one at 10 in a string of 25 bytes the length is 25 - 10 - 5 =
  // 10.
  auto length = static_cast<uint32_t>(out.size() - at - kHeader);
  for (size_t i = 0; i < 4; ++i) out[at + 1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

void PutScalar(std::string& out, const Value& scalar) {
  switch (scalar.type()) {
    case Value::Type::kNull:
      // None and null share a type, so separate tags keep them apart for DecodeScalar.
      out += static_cast<char>(scalar.IsNone() ? kNoneTag : kNullTag);
      return;
    case Value::Type::kBool:
      out += static_cast<char>(scalar.AsBool() ? kTrueTag : kFalseTag);
      return;
    case Value::Type::kNumber: {
      const Number& n = scalar.AsNumber();
      switch (n.form()) {
        case Number::Form::kInt: {
          out += static_cast<char>(kIntTag);
          auto u = static_cast<uint64_t>(n.i());
          // Zigzag keeps small negatives short: -3 doubles to -6, and flipping all its bits gives
          // 5, one byte; 3 gives 6.
          PutVarint(out, (u << 1) ^ (n.i() < 0 ? ~uint64_t{0} : 0));
          return;
        }
        case Number::Form::kUint:
          out += static_cast<char>(kUintTag);
          PutVarint(out, n.u());
          return;
        case Number::Form::kDouble: {
          out += static_cast<char>(kDoubleTag);
          double d = n.d();
          char b[sizeof d];
          std::memcpy(b, &d, sizeof d);
          out.append(b, sizeof b);
          return;
        }
        case Number::Form::kLiteral:
          PutText(out, kLiteralTag, n.literal());
          return;
      }
      return;
    }
    case Value::Type::kString:
      PutText(out, kStringTag, scalar.AsString());
      return;
    case Value::Type::kList:
    case Value::Type::kObject:
      return;
  }
}

uint64_t Reader::Varint() {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    auto b = static_cast<uint8_t>(in[at++]);
    v |= uint64_t{b & 0x7fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

std::string_view Reader::Text() {
  size_t n = Varint();
  // The view points into `in`, so it holds only until that string grows or changes.
  std::string_view text(in.data() + at, n);
  at += n;
  return text;
}

uint32_t Reader::U32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(in[at + i])} << (8 * i);
  at += 4;
  return v;
}

Reader::Member Reader::NextMember() {
  // Skip moves `at` on to the key, so the value's offset is kept first.
  size_t value = at;
  Skip();
  return {Text(), value};
}

void Reader::Skip() {
  switch (Tag()) {
    case kIntTag:
    case kUintTag:
      Varint();
      return;
    case kDoubleTag:
      at += 8;
      return;
    case kLiteralTag:
    case kStringTag:
      Text();
      return;
    case kListTag:
    case kObjectTag: {
      uint32_t length = U32();
      at += length;
      return;
    }
    default:
      return;
  }
}

uint32_t ContentLength(const std::string& in, size_t at) { return Reader{in, at + 1}.U32(); }

size_t EncodedSize(const std::string& in, size_t at) {
  Reader r{in, at};
  r.Skip();
  return r.at - at;
}

Value DecodeScalar(const std::string& in, size_t at) {
  Reader r{in, at};
  switch (r.Tag()) {
    case kNullTag:
      return Value(nullptr);
    case kFalseTag:
      return Value(false);
    case kTrueTag:
      return Value(true);
    case kIntTag: {
      uint64_t z = r.Varint();
      return Value(Number::Int(static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1))));
    }
    case kUintTag:
      return Value(Number::Uint(r.Varint()));
    case kDoubleTag: {
      double d;
      std::memcpy(&d, in.data() + r.at, sizeof d);
      return Value(Number::Double(d));
    }
    case kLiteralTag:
      return Value(Number::Literal(std::string(r.Text())));
    case kStringTag:
      return Value(std::string(r.Text()));
    // The none tag lands here, and so would a collection's, which is why ValueAt and ThawAt test
    // for collections first.
    default:
      return Value();
  }
}

}  // namespace kiv::json::packed_layout
