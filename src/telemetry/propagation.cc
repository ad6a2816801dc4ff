/*
 * Converts trace identity and baggage between their in-memory form and header text. Formatting and
 * parsing mirror each other: Hex and ParseHex handle the ids, and percent-encoding guards baggage
 * values. The two parsers treat bad input differently, since a traceparent is taken whole or
 * refused, while a baggage list loses just the entries it cannot use. No state is shared.
 */
#include "kiv/telemetry/propagation.h"

#include <kiv/telemetry/text.h>

namespace kiv::telemetry {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not valid in a traceparent
}

// Demands exactly two digits per byte. On a bad digit `out` may already be partly filled, so a
// caller must discard it when this returns false.
bool ParseHex(std::string_view text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

std::string FormatTraceparent(const SpanContext& c) {
  return "00-" + Hex(c.trace_id.data(), 16) + "-" + Hex(c.span_id.data(), 8) + "-" +
         Hex(&c.flags, 1);
}

std::optional<SpanContext> ParseTraceparent(std::string_view tp, std::string_view tracestate) {
  // The 55 characters are 2 + 1 + 32 + 1 + 16 + 1 + 2. The length is tested before the dashes are
  // indexed, and it also keeps the fixed offsets of the substr calls below in range.
  tp = TrimBlanks(tp);
  // version 00 has exactly four fields; later versions may append more after a dash.
  if (tp.size() < 55 || tp[2] != '-' || tp[35] != '-' || tp[52] != '-') return std::nullopt;
  uint8_t version = 0;
  if (!ParseHex(tp.substr(0, 2), &version, 1) || version == 0xff) return std::nullopt;
  if (version == 0 && tp.size() != 55) return std::nullopt;
  // A later version may go on after the flags, but only behind a dash: "01-…-01-x" passes, and the
  // same text ending in "01x" does not.
  if (version != 0 && tp.size() > 55 && tp[55] != '-') return std::nullopt;
  SpanContext c;
  if (!ParseHex(tp.substr(3, 32), c.trace_id.data(), 16) ||
      !ParseHex(tp.substr(36, 16), c.span_id.data(), 8) ||
      !ParseHex(tp.substr(53, 2), &c.flags, 1)) {
    return std::nullopt;
  }
  if (!c.IsValid()) return std::nullopt;
  c.trace_state = std::string(TrimBlanks(tracestate));
  c.remote = true;
  return c;
}

std::string FormatBaggage(const Baggage& baggage) {
  std::string out;
  for (const auto& [key, value] : baggage) {
    if (!out.empty()) out += ',';
    out += key;
    out += '=';
    for (unsigned char ch : value) {
      // Comma, semicolon, percent sign and blank are not in the set, as the first two would split
      // the entry and a bare percent sign would be decoded. The value "a b,c" becomes "a%20b%2cc".
      bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                   (ch >= '0' && ch <= '9') ||
                   std::string_view("!#$&'*+-.^_`|~/:?@[]").find(static_cast<char>(ch)) !=
                       std::string_view::npos;
      if (plain) {
        out.push_back(static_cast<char>(ch));
      } else {
        out += '%';
        out += Hex(&ch, 1);
      }
    }
  }
  return out;
}

Baggage ParseBaggage(std::string_view header) {
  Baggage out;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view member = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    // Cuts the properties off before looking for the equals sign, so one inside a property is not
    // mistaken for the entry's own. With no semicolon, find gives npos and the whole member stays.
    member = member.substr(0, member.find(';'));
    size_t eq = member.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(member.substr(0, eq));
    if (key.empty()) continue;
    out.emplace_back(std::string(key), PercentDecodeLenient(TrimBlanks(member.substr(eq + 1))));
    // Counts accepted entries, repeated keys included; skipped ones do not use up the cap.
    if (out.size() >= 180) break;  // the format's own cap on members
  }
  return out;
}

}  // namespace kiv::telemetry
