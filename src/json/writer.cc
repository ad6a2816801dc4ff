/*
 * Appends JSON scalars, strings and spliced JSON to a caller's buffer, and builds the errors for
 * what cannot be written. Strings pass through AppendString, which copies runs of plain bytes and
 * breaks off only where an escape is due. Numbers and booleans go through MaybeQuoted, which adds
 * the quotes of the string option. JSON made elsewhere goes through AppendCompact, and its faults
 * come back wrapped as marshaler errors.
 */
#include "kiv/json/writer.h"

#include <array>
#include <cmath>
#include <memory>

#include <kiv/base/float_format.h>
#include <kiv/base/quote.h>
#include <kiv/json/base64.h>
#include <kiv/json/scanner.h>
#include <kiv/json/utf8.h>

namespace kiv::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes copied as they are; the HTML table also escapes < > &.
constexpr auto MakeSafeTable(bool html) {
  // All entries start as false, so the control bytes below 0x20 remain unsafe without being named.
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = false;
  if (html) t['<'] = t['>'] = t['&'] = false;
  return t;
}
constexpr auto kSafe = MakeSafeTable(false);
constexpr auto kHtmlSafe = MakeSafeTable(true);

void AppendEscapedByte(std::string& out, uint8_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

// Adds bare quotes without escaping, so write may append only text that needs none, such as
// digits, true or false.
template <class F>
void MaybeQuoted(std::string& out, const EncodeOptions& opts, F&& write) {
  if (opts.quoted) out += '"';
  write();
  if (opts.quoted) out += '"';
}

base::Status AppendFloat(std::string& out, double value, int bits, const EncodeOptions& opts) {
  // Tested before anything is appended, so a failure leaves out unchanged, without a stray opening
  // quote.
  if (std::isnan(value) || std::isinf(value)) {
    return base::Fail(MakeUnsupportedValueError(base::FormatFloatG(value, bits)));
  }
  // The width matters for a float widened to double: at 32 bits 0.1f is written as 0.1, at 64 bits
  // it would show the digits of its rounding error.
  MaybeQuoted(out, opts, [&] { base::AppendJsonFloat(out, value, bits); });
  return {};
}

}  // namespace

base::Error MakeUnsupportedValueError(std::string str) {
  // The text copies str before the payload takes it over by move.
  std::string text = "json: unsupported value: " + str;
  return base::Error(std::move(text), std::make_shared<UnsupportedValueError>(std::move(str)));
}

base::Error MakeUnsupportedTypeError(std::string type) {
  std::string text = "json: unsupported type: " + type;
  return base::Error(std::move(text), std::make_shared<UnsupportedTypeError>(std::move(type)));
}

base::Error MakeMarshalerError(std::string type, base::Error cause, std::string source_func) {
  if (source_func.empty()) source_func = "MarshalJSON";
  // The message is composed first, because cause, type and source_func are all moved away below.
  std::string text =
      "json: error calling " + source_func + " for type " + type + ": " + cause.message();
  return base::Error::WithCause(
      std::move(text), std::move(cause),
      std::make_shared<MarshalerError>(std::move(type), std::move(source_func)));
}

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  const auto& safe = escape_html ? kHtmlSafe : kSafe;
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      if (safe[c]) {
        ++i;
        continue;
      }
      out.append(s.data() + start, i - start);
      AppendEscapedByte(out, c);
      start = ++i;
      continue;
    }
    DecodedRune r = DecodeRune(s.substr(i));
    if (r.rune == kReplacementChar && r.width == 1) {
      out.append(s.data() + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; they are always escaped.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(s.data() + start, i - start);
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  // Flushes the last run, which is empty when the text ended in an escape.
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void AppendQuotedString(std::string& out, std::string_view text) {
  std::string inner;
  AppendString(inner, text, true);
  AppendString(out, inner, false);
}

void AppendBool(std::string& out, bool value, const EncodeOptions& opts) {
  MaybeQuoted(out, opts, [&] { out += value ? "true" : "false"; });
}

void AppendInt(std::string& out, int64_t value, const EncodeOptions& opts) {
  MaybeQuoted(out, opts, [&] { out += std::to_string(value); });
}

void AppendUint(std::string& out, uint64_t value, const EncodeOptions& opts) {
  MaybeQuoted(out, opts, [&] { out += std::to_string(value); });
}

base::Status AppendFloat64(std::string& out, double value, const EncodeOptions& opts) {
  return AppendFloat(out, value, 64, opts);
}

base::Status AppendFloat32(std::string& out, float value, const EncodeOptions& opts) {
  return AppendFloat(out, value, 32, opts);
}

std::string_view TimeLayout(std::string_view timefmt) {
  if (timefmt.empty() || timefmt == "date-time") return base::kRfc3339MicroLayout;
  if (timefmt == "date") return base::kDateLayout;
  // The result is the caller's own view, valid only as long as the text behind timefmt.
  return timefmt;
}

void AppendTime(std::string& out, const base::Time& t, const EncodeOptions& opts) {
  std::string text = base::FormatTime(TimeLayout(opts.timefmt), t);
  if (opts.quoted) {
    // A layout may be any text, so the time is escaped as a string rather than wrapped by
    // MaybeQuoted.
    AppendQuotedString(out, text);
  } else {
    AppendString(out, text);
  }
}

void AppendBytes(std::string& out, std::string_view bytes) {
  out += '"';
  // The Base64 alphabet has no character that JSON must escape, so plain quotes are enough.
  AppendBase64(out, bytes);
  out += '"';
}

bool IsValidNumber(std::string_view s) {
  size_t i = 0;
  // Past the end there is no digit, so texts cut short such as "-", "1." and "1e+" fail at the
  // checks below.
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero stands alone: for 01 the scan stops at index 1 and the final length test
  // rejects it.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

base::Status AppendNumber(std::string& out, std::string_view literal) {
  if (literal.empty()) {
    out += '0';
    return {};
  }
  // Checked before appending, so a bad literal adds nothing to out.
  if (!IsValidNumber(literal)) {
    return base::Fail("json: invalid number literal " + base::Quote(literal));
  }
  out += literal;
  return {};
}

base::Status AppendRawJSON(std::string& out, std::optional<std::string_view> raw,
                           std::string_view type) {
  // Only an absent value becomes null; an empty text is passed to AppendCompact like any other.
  if (!raw) {
    AppendNull(out);
    return {};
  }
  base::Status status = AppendCompact(out, *raw, /*escape_html=*/true);
  if (!status) return base::Fail(MakeMarshalerError(std::string(type), status.error()));
  return {};
}

base::Status AppendMarshaled(std::string& out, const base::Result<std::string>& marshaled,
                             std::string_view type, const EncodeOptions& opts) {
  // The marshaler's own failure and a fault found in its output are wrapped alike, so callers see
  // one kind of error, with the original as its cause.
  if (!marshaled) return base::Fail(MakeMarshalerError(std::string(type), marshaled.error()));
  base::Status status = AppendCompact(out, *marshaled, /*escape_html=*/true, opts.skip_compaction);
  if (!status) return base::Fail(MakeMarshalerError(std::string(type), status.error()));
  return {};
}

}  // namespace kiv::json
