/*
 * Converts one JSON value to a scalar and grades the result as exact, coerced or failed. Each
 * scalar conversion branches on the kind of the value, and the integer ones share a helper that
 * takes digits from the raw text where a double would round them. A failed conversion still
 * returns a value, so callers must look at the fit too.
 */
#include "kiv/json/convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <kiv/base/ascii.h>

namespace kiv::json {
namespace {

// An optional minus and at least one digit: "-" and "+1" are refused, "007" passes. It says
// nothing about whether the number fits an integer type.
bool IsIntegerText(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads the whole text as a decimal float, as strconv.ParseFloat would; false when it does not.
bool ReadFloat(const std::string& s, double* out) {
  // strtod skips leading white space by itself, so such text has to be refused first.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return false;
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  // Trailing text such as the "x" in "1.5x", or an embedded NUL, leaves `end` short of the size.
  // `*out` has been written by then, so it means something only when this returns true.
  return end == s.c_str() + s.size();
}

constexpr double kMaxExactInt = 9007199254740991.0;  // 2^53 - 1

// The integral part of a number node: exact from the digits beyond 2^53 - 1, else from the
// float. `whole` tells whether the number had no fraction.
int64_t IntegralPart(View v, bool* whole) {
  std::string_view raw = v.RawJSON();
  double d = v.Double().value_or(0);
  *whole = std::trunc(d) == d;
  // A double cannot hold 9007199254740993 and would give ...992, so the digits are read instead.
  // Digits too long for int64_t fall through to the clamps.
  if (std::fabs(d) > kMaxExactInt && IsIntegerText(raw)) {
    int64_t exact = 0;
    if (std::from_chars(raw.data(), raw.data() + raw.size(), exact).ec == std::errc()) return exact;
  }
  // The literal rounds to 2^63 as a double. Clamping from there on keeps the cast below in range,
  // where it would otherwise be undefined.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(d));
}

}  // namespace

std::string PlainDecimal(double d) {
  // Fixed notation needs 309 digits for the largest double and well under 400 characters for the
  // smallest, so the buffer is not overrun.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Converted<std::string> ToText(View v) {
  switch (v.kind()) {
    case Kind::kString:
      return {v.String(), Fit::kExact};
    case Kind::kNull:
      // A default View has this kind as well, so an absent value also reads as empty text.
      return {"", Fit::kCoerced};
    case Kind::kFalse:
      return {"false", Fit::kCoerced};
    case Kind::kTrue:
      return {"true", Fit::kCoerced};
    case Kind::kNumber: {
      std::string_view raw = v.RawJSON();
      // Integers keep their own digits, however many there are; other numbers are rewritten, so
      // 1e3 becomes "1000" and 1.50 becomes "1.5".
      if (IsIntegerText(raw)) return {std::string(raw), Fit::kCoerced};
      return {PlainDecimal(v.Double().value_or(0)), Fit::kCoerced};
    }
    case Kind::kArray:
    case Kind::kObject:
      // The raw JSON is handed back although the conversion failed, so the caller can still show
      // or keep it.
      return {std::string(v.RawJSON()), Fit::kFailed};
  }
  return {};
}

Converted<bool> ToBool(View v) {
  switch (v.kind()) {
    case Kind::kTrue:
      return {true, Fit::kExact};
    case Kind::kFalse:
      return {false, Fit::kExact};
    case Kind::kNull:
      return {false, Fit::kCoerced};
    case Kind::kNumber:
      return {v.Double().value_or(0) != 0, Fit::kCoerced};
    case Kind::kString: {
      std::string s = v.String();
      std::string lower = base::AsciiLower(s);
      bool value = lower == "1" || lower == "t" || lower == "true";
      // Only the exact words are a reading; "1" or "T" convert but count as a failure.
      return {value, s == "true" || s == "false" ? Fit::kCoerced : Fit::kFailed};
    }
    case Kind::kArray:
    case Kind::kObject:
      return {false, Fit::kFailed};
  }
  // Reached only by a kind outside the enumeration, as every enumerator returns above.
  return {};
}

Converted<int64_t> ToInt(View v) {
  switch (v.kind()) {
    case Kind::kNumber: {
      bool whole = true;
      int64_t n = IntegralPart(v, &whole);
      // A fraction is cut toward zero and marked: 2.7 gives 2 and -2.7 gives -2, both coerced,
      // while 2.0 is exact.
      return {n, whole ? Fit::kExact : Fit::kCoerced};
    }
    case Kind::kString: {
      std::string s = v.String();
      int64_t n = 0;
      if (IsIntegerText(s)) {
        std::from_chars(s.data(), s.data() + s.size(), n);
        return {n, Fit::kCoerced};
      }
      double d;
      // The float is parsed only to choose the fit; its value is not used.
      return {0, ReadFloat(s, &d) ? Fit::kCoerced : Fit::kFailed};
    }
    case Kind::kTrue:
      return {1, Fit::kCoerced};
    case Kind::kFalse:
    case Kind::kNull:
      return {0, Fit::kCoerced};
    case Kind::kArray:
    case Kind::kObject:
      return {0, Fit::kFailed};
  }
  return {};
}

Converted<uint64_t> ToUint(View v) {
  if (v.kind() == Kind::kNumber) {
    bool whole = true;
    int64_t n = IntegralPart(v, &whole);
    std::string_view raw = v.RawJSON();
    // IntegralPart stops at INT64_MAX, so digits from 2^63 up to 2^64 - 1 are read again here as
    // unsigned: 18446744073709551615 comes out exact.
    if (n >= 0 && IsIntegerText(raw) && raw[0] != '-') {
      uint64_t exact = 0;
      if (std::from_chars(raw.data(), raw.data() + raw.size(), exact).ec == std::errc()) {
        return {exact, Fit::kExact};
      }
    }
    // A negative number keeps its two's-complement bit pattern, as a lenient reading.
    return {static_cast<uint64_t>(n), whole && n >= 0 ? Fit::kExact : Fit::kCoerced};
  }
  if (v.kind() == Kind::kString) {
    std::string s = v.String();
    uint64_t n = 0;
    if (!s.empty() && s[0] != '-' && IsIntegerText(s)) {
      std::from_chars(s.data(), s.data() + s.size(), n);
      return {n, Fit::kCoerced};
    }
    double d;
    return {0, ReadFloat(s, &d) ? Fit::kCoerced : Fit::kFailed};
  }
  // Only booleans, null and containers get here, for which ToInt gives 0 or 1, so the cast cannot
  // wrap.
  Converted<int64_t> i = ToInt(v);
  return {static_cast<uint64_t>(i.value), i.fit};
}

Converted<double> ToFloat(View v) {
  switch (v.kind()) {
    case Kind::kNumber:
      return {v.Double().value_or(0), Fit::kExact};
    case Kind::kString: {
      std::string s = v.String();
      double d = 0;
      // Returns a literal 0, because a refused text may have left a partial reading in `d`: "1.5x"
      // leaves 1.5.
      if (!ReadFloat(s, &d)) return {0, Fit::kFailed};
      return {d, Fit::kCoerced};
    }
    case Kind::kTrue:
      return {1, Fit::kCoerced};
    case Kind::kFalse:
    case Kind::kNull:
      return {0, Fit::kCoerced};
    case Kind::kArray:
    case Kind::kObject:
      return {0, Fit::kFailed};
  }
  return {};
}

namespace {

// The strict layout goes first, since a text that the lenient parser also reads must still count
// as exact. A value that is not a string is tried as empty text.
Converted<base::Time> ParseWith(std::string_view layout, View v) {
  std::string text = v.IsString() ? v.String() : std::string();
  if (auto t = base::ParseTime(layout, text)) return {*t, Fit::kExact};
  if (auto t = base::ParseTimeLenient(text)) return {*t, Fit::kCoerced};
  return {base::Time(), Fit::kFailed};
}

}  // namespace

Converted<base::Time> ToTime(View v) { return ParseWith(base::kRfc3339Layout, v); }
Converted<base::Time> ToDate(View v) { return ParseWith(base::kDateLayout, v); }

}  // namespace kiv::json
