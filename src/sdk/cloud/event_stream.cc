/*
 * Decodes and encodes AWS event-stream messages. EventStreamDecoder pulls a message from a body in
 * two reads, the fixed prelude and then the rest, while DecodeEventStreamMessage takes bytes
 * already in memory. Both check the lengths with CheckLengths before handing over to
 * ParseAfterPrelude, which relies on that when it slices. The decoder keeps no state besides the
 * body, so its position there is the position in the stream.
 */
#include "kiv/sdk/cloud/event_stream.h"

#include <fmt/format.h>
#include <zlib.h>

#include <cstring>

#include <kiv/base/unexpected_eof.h>

namespace kiv::sdk::cloud {
namespace {

// Messages larger than this are refused rather than buffered; the service's chunks are small.
constexpr uint32_t kMaxMessageBytes = 16 << 20;
// Three 4-byte fields: total length, headers length and the checksum of those two.
constexpr uint32_t kPreludeBytes = 12;

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Each byte goes through unsigned char, as a negative char would otherwise be sign-extended and
// spoil the upper bits.
uint32_t Be32(const char* p) {
  auto u = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

uint64_t BeN(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Each header is a name length byte, the name, a type byte and a value whose size depends on the
// type. `i` never passes h.size(), because need() is asked before every advance; that keeps its
// subtraction from wrapping.
base::Status ParseHeaders(std::string_view h, EventStreamMessage& m) {
  size_t i = 0;
  auto need = [&](size_t n) -> base::Status {
    if (h.size() - i < n) return base::Fail("eventstream: header section is truncated");
    return {};
  };
  while (i < h.size()) {
    KIV_RETURN_IF_ERROR(need(1));
    size_t name_len = static_cast<unsigned char>(h[i++]);
    // The extra byte is the type that follows the name.
    KIV_RETURN_IF_ERROR(need(name_len + 1));
    std::string name(h.substr(i, name_len));
    i += name_len;
    int type = static_cast<unsigned char>(h[i++]);
    std::string value;
    switch (type) {
      case 0:
        value = "true";
        break;
      case 1:
        value = "false";
        break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 8: {
        int n = type == 2 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 8;
        KIV_RETURN_IF_ERROR(need(n));
        uint64_t raw = BeN(h.data() + i, n);
        // Narrowing to the field's own width first restores the sign: a one-byte 0xff is read as
        // 255, becomes -1 and is stored as "-1".
        int64_t v = n == 1   ? static_cast<int8_t>(raw)
                    : n == 2 ? static_cast<int16_t>(raw)
                    : n == 4 ? static_cast<int32_t>(raw)
                             : static_cast<int64_t>(raw);
        value = std::to_string(v);
        i += n;
        break;
      }
      case 6:
      case 7: {
        // Types 6 and 7 carry a two-byte big-endian length before the data.
        KIV_RETURN_IF_ERROR(need(2));
        size_t len = BeN(h.data() + i, 2);
        i += 2;
        KIV_RETURN_IF_ERROR(need(len));
        value = std::string(h.substr(i, len));
        i += len;
        break;
      }
      case 9:
        KIV_RETURN_IF_ERROR(need(16));
        value = std::string(h.substr(i, 16));
        i += 16;
        break;
      default:
        return base::Fail(fmt::format("eventstream: unknown header value type {}", type));
    }
    m.headers.emplace_back(std::move(name), std::move(value));
  }
  return {};
}

// `whole` must be exactly `total` bytes long and its lengths already accepted by CheckLengths.
base::Result<EventStreamMessage> ParseAfterPrelude(std::string_view whole) {
  const uint32_t total = Be32(whole.data());
  const uint32_t headers_len = Be32(whole.data() + 4);
  if (Crc(whole.substr(0, 8)) != Be32(whole.data() + 8)) {
    return base::Fail("eventstream: prelude checksum mismatch");
  }
  // Covers everything but the last four bytes, so the prelude's own checksum is included.
  if (Crc(whole.substr(0, total - 4)) != Be32(whole.data() + total - 4)) {
    return base::Fail("eventstream: message checksum mismatch");
  }
  EventStreamMessage m;
  KIV_RETURN_IF_ERROR(ParseHeaders(whole.substr(kPreludeBytes, headers_len), m));
  // With total 40 and 10 bytes of headers, the payload starts at 22 and has 40 - 12 - 10 - 4 = 14
  // bytes.
  m.payload = std::string(
      whole.substr(kPreludeBytes + headers_len, total - kPreludeBytes - headers_len - 4));
  return m;
}

// The smallest message is 16 bytes, a prelude and the final checksum. That test comes first so
// that the subtraction in the last one cannot wrap below zero.
base::Status CheckLengths(uint32_t total, uint32_t headers_len) {
  if (total < kPreludeBytes + 4 || total > kMaxMessageBytes ||
      headers_len > total - kPreludeBytes - 4) {
    return base::Fail(
        fmt::format("eventstream: invalid message length {} (headers {})", total, headers_len));
  }
  return {};
}

}  // namespace

std::optional<std::string> EventStreamMessage::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// A body may return fewer bytes than asked, hence the loop. An end before the first byte of a
// message is the normal EndOfStream; once any byte has arrived, it is an unexpected end.
base::Status EventStreamDecoder::ReadExactly(char* out, size_t n, bool at_message_start) {
  size_t got = 0;
  while (got < n) {
    KIV_ASSIGN_OR_RETURN(auto r, body_->Read(out + got, n - got));
    if (r == 0) {
      if (got == 0 && at_message_start) {
        return base::Fail(base::Error("EOF", std::make_shared<EndOfStream>()));
      }
      return base::Fail(base::ErrUnexpectedEof());
    }
    got += r;
    at_message_start = false;
  }
  return {};
}

base::Result<EventStreamMessage> EventStreamDecoder::Next() {
  std::string whole(kPreludeBytes, '\0');
  KIV_RETURN_IF_ERROR(ReadExactly(whole.data(), kPreludeBytes, true));
  const uint32_t total = Be32(whole.data());
  const uint32_t headers_len = Be32(whole.data() + 4);
  // The prelude is verified before its length is used, so a corrupted length does not decide how
  // much is allocated and read.
  if (Crc(std::string_view(whole).substr(0, 8)) != Be32(whole.data() + 8)) {
    return base::Fail("eventstream: prelude checksum mismatch");
  }
  KIV_RETURN_IF_ERROR(CheckLengths(total, headers_len));
  whole.resize(total);
  KIV_RETURN_IF_ERROR(ReadExactly(whole.data() + kPreludeBytes, total - kPreludeBytes, false));
  return ParseAfterPrelude(whole);
}

// Bytes beyond the first message's total length are ignored.
base::Result<EventStreamMessage> DecodeEventStreamMessage(std::string_view bytes) {
  if (bytes.size() < kPreludeBytes) return base::Fail("eventstream: message is truncated");
  const uint32_t total = Be32(bytes.data());
  KIV_RETURN_IF_ERROR(CheckLengths(total, Be32(bytes.data() + 4)));
  if (bytes.size() < total) return base::Fail("eventstream: message is truncated");
  return ParseAfterPrelude(bytes.substr(0, total));
}

// Writes every header as a string. A name must fit in 255 bytes and a value in 65535, the most
// their length fields can hold.
std::string EncodeEventStreamMessage(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload) {
  std::string h;
  for (const auto& [name, value] : headers) {
    h += static_cast<char>(name.size());
    h += name;
    h += static_cast<char>(7);  // string
    h += static_cast<char>((value.size() >> 8) & 0xff);
    h += static_cast<char>(value.size() & 0xff);
    h += value;
  }
  const uint32_t total = kPreludeBytes + h.size() + payload.size() + 4;
  std::string out;
  PutBe32(out, total);
  PutBe32(out, static_cast<uint32_t>(h.size()));
  // The checksum is computed before PutBe32 appends, so here it covers the first eight bytes and,
  // at the end, everything written up to then.
  PutBe32(out, Crc(out));
  out += h;
  out += payload;
  PutBe32(out, Crc(out));
  return out;
}

}  // namespace kiv::sdk::cloud
