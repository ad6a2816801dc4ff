// Go's time.Duration text: String and ParseDuration.
#include "kiv/base/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <kiv/base/quote.h>

namespace kiv::base {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Writes `v`'s last `prec` digits as a fraction, without trailing zeros, in front of `out`
// (which is built backwards); returns the remaining integer part.
uint64_t PrependFraction(std::string& out, uint64_t v, int prec) {
  // Stays false through the trailing zeros: 1500000 with `prec` 6 writes "5." and returns 1, which
  // ends up as "1.5ms". An all-zero fraction writes no point either.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) out += digit;
    v /= 10;
  }
  if (print) out += '.';
  return v;
}

void PrependInt(std::string& out, uint64_t v) {
  // Tests after the first digit, so that zero still prints as "0", as the minutes and seconds of
  // "1h0m0s" need.
  do {
    out += static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + QuoteForTimeError(orig));
}

// Digits at the front of `s`; false when they overflow.
bool LeadingInt(std::string_view& s, uint64_t* x) {
  size_t i = 0;
  *x = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checked before multiplying, so the product cannot wrap. A value of exactly kLimit passes,
    // because it is valid after a minus sign.
    if (*x > kLimit / 10) return false;
    *x = *x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (*x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Fraction digits at the front of `s`; digits past the precision of uint64 are dropped.
void LeadingFraction(std::string_view& s, uint64_t* x, double* scale) {
  size_t i = 0;
  *x = 0;
  *scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Keeps consuming digits after the precision runs out, so the leftover ones are not taken for
    // the start of a unit. `scale` grows only with the digits kept: "25" gives 25 and 100.
    if (overflow) continue;
    if (*x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = *x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    *x = y;
    *scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitValue(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  // Accepts both the micro sign (U+00B5) and the Greek letter mu (U+03BC), which look alike.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  // Zero marks an unknown unit; the caller must test for it before dividing by the result.
  return 0;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negates in unsigned arithmetic, since the magnitude of the most negative count, 2^63, does not
  // fit in int64_t.
  uint64_t u = neg ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;  // built backwards, reversed at the end
  if (u < kSecond) {
    // Below a second the unit shrinks instead: "1.2ms", "300ns".
    int prec;
    out += 's';
    if (u == 0) return "0s";
    if (u < kMicrosecond) {
      prec = 0;
      out += 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      out += "\xb5\xc2";  // "µ", reversed
    } else {
      prec = 6;
      out += 'm';
    }
    u = PrependFraction(out, u, prec);
    PrependInt(out, u);
  } else {
    out += 's';
    // For 3723.5 seconds this writes "5." and leaves 3723; then come 3 seconds, 62 % 60 = 2
    // minutes and 1 hour, which reverse to "1h2m3.5s".
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out += 'm';
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out += 'h';
        PrependInt(out, u);
      }
    }
  }
  if (neg) out += '-';
  return std::string(out.rbegin(), out.rend());
}

// Each pass of the loop takes one number with its unit and adds it to an unsigned magnitude; the
// sign is applied only at the end. `orig` stays whole so that errors quote the full input.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The one number accepted without a unit, with or without a sign; "00" and "0.0" fail for the
  // missing unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(InvalidDuration(orig));
  uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Fail(InvalidDuration(orig));
    size_t before = s.size();
    uint64_t v;
    if (!LeadingInt(s, &v)) return Fail(InvalidDuration(orig));
    bool pre = before != s.size();
    bool post = false;
    uint64_t f = 0;
    double scale = 1;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(s, &f, &scale);
      post = at != s.size();
    }
    // One side of the point may be empty, so "1.s" and ".5s" pass, but a lone "." has no digits
    // and fails.
    if (!pre && !post) return Fail(InvalidDuration(orig));
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Fail(Error("time: missing unit in duration " + QuoteForTimeError(orig)));
    // The unit runs up to the next digit or point, so "1h30m" splits after "h", while "1h 30m"
    // fails on the unknown unit "h ".
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitValue(unit_text);
    if (unit == 0) {
      return Fail(Error("time: unknown unit " + QuoteForTimeError(unit_text) + " in duration " +
                        QuoteForTimeError(orig)));
    }
    // Dividing the limit avoids a product that could wrap before it is compared.
    if (v > kLimit / unit) return Fail(InvalidDuration(orig));
    v *= unit;
    // For "1.5h", f is 5 and scale 10, which adds 5 * (3.6e12 / 10) = 1.8e12 nanoseconds to the
    // whole hour.
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Fail(InvalidDuration(orig));
    }
    d += v;
    if (d > kLimit) return Fail(InvalidDuration(orig));
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t{0} - d));
  // A magnitude of 2^63 is valid only when negative, so this check must follow the negative
  // return.
  if (d > kLimit - 1) return Fail(InvalidDuration(orig));
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

std::chrono::nanoseconds SecondsToDuration(double seconds) {
  // NaN compares false with both bounds below and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(seconds)) return std::chrono::nanoseconds(0);
  double ns = seconds * 1e9;
  // 2^63 is exactly representable; anything at or past it would overflow the conversion.
  constexpr double kMax = 9223372036854775808.0;
  if (ns >= kMax) return std::chrono::nanoseconds::max();
  if (ns <= -kMax) return std::chrono::nanoseconds::min();
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

}  // namespace kiv::base
