// Reading times laid out in Go's reference-time notation, with Go's errors.
#include <fmt/format.h>

#include <kiv/base/civil_time.h>
#include <kiv/base/quote.h>
#include <kiv/base/time.h>
#include <kiv/base/time_layout.h>

namespace kiv::base {
namespace {

using time_internal::Chunk;
using time_internal::DaysFromCivil;
using time_internal::DaysIn;
using time_internal::Elem;
using time_internal::IsDigit;
using time_internal::kSecondsPerDay;
using time_internal::NextChunk;

// Matches the literal `prefix`; a space in it matches any run of spaces, as in Go.
bool SkipLiteral(std::string_view& value, std::string_view prefix) {
  auto cut_spaces = [](std::string_view& s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A space in the layout also matches the end of the value, but not another character.
      if (!value.empty() && value[0] != ' ') return false;
      cut_spaces(prefix);
      cut_spaces(value);
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value.remove_prefix(1);
  }
  return true;
}

// One or two digits (exactly two when `fixed`).
bool GetNum(std::string_view& s, bool fixed, int* out) {
  // IsDigit checks the bounds, so short input simply fails. Without `fixed`, "9:" gives 9; with it
  // the call fails and leaves `s` as it was.
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    *out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  *out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// A fraction: the separator and `nbytes - 1` digits at the front of `s`; digits past the
// ninth are ignored.
bool ParseNanos(std::string_view s, size_t nbytes, int32_t* out) {
  if (s.empty() || (s[0] != '.' && s[0] != ',')) return false;
  // Ten bytes are the separator and nine digits, which also keeps the sum within int32.
  if (nbytes > 10) nbytes = 10;
  int32_t ns = 0;
  for (size_t i = 1; i < nbytes; ++i) {
    if (!IsDigit(s, i)) return false;
    ns = ns * 10 + (s[i] - '0');
  }
  // Scales a short fraction up to nanoseconds: ".5" has nbytes 2, so 5 is multiplied by ten eight
  // times and gives 500000000.
  for (size_t i = nbytes; i < 10; ++i) ns *= 10;
  *out = ns;
  return true;
}

// A non-empty `message` replaces the "as ... cannot parse" part, and the two element arguments
// then go unused.
Error ParseError(std::string_view layout, std::string_view value, std::string_view layout_elem,
                 std::string_view value_elem, std::string_view message) {
  std::string text = "parsing time " + QuoteForTimeError(value);
  if (!message.empty()) return Error(text + std::string(message));
  return Error(text + " as " + QuoteForTimeError(layout) + ": cannot parse " +
               QuoteForTimeError(value_elem) + " as " + QuoteForTimeError(layout_elem));
}

}  // namespace

// Layout and value are consumed in step: each round matches a chunk's literal, then its element.
// Fields the layout lacks keep their starting values, so a layout without a date gives 1 January
// of year 0.
Result<Time> ParseTime(std::string_view layout, std::string_view value) {
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0, offset = 0;
  std::string_view rest = value;
  std::string_view remaining_layout = layout;
  for (;;) {
    Chunk chunk = NextChunk(remaining_layout);
    if (!SkipLiteral(rest, chunk.prefix)) {
      return Fail(ParseError(layout, value, chunk.prefix, rest, ""));
    }
    if (chunk.elem == Elem::kEnd) {
      if (!rest.empty()) {
        return Fail(
            ParseError(layout, value, "", rest, ": extra text: " + QuoteForTimeError(rest)));
      }
      break;
    }
    // Elements shorten `rest` as they read, so the error quotes this copy, which still begins at
    // the failed element.
    std::string_view hold = rest;
    const char* range = nullptr;
    bool ok = true;
    switch (chunk.elem) {
      case Elem::kYear:
        ok = rest.size() >= 4 && IsDigit(rest, 0) && IsDigit(rest, 1) && IsDigit(rest, 2) &&
             IsDigit(rest, 3);
        if (ok) {
          year = (rest[0] - '0') * 1000 + (rest[1] - '0') * 100 + (rest[2] - '0') * 10 +
                 (rest[3] - '0');
          rest.remove_prefix(4);
        }
        break;
      case Elem::kMonth:
        ok = GetNum(rest, true, &month);
        if (ok && (month < 1 || month > 12)) range = "month";
        break;
      case Elem::kDay:
        // Checked against the month once the whole value is read.
        ok = GetNum(rest, true, &day);
        break;
      case Elem::kHour:
        // One digit is enough for the hour, unlike the other two-digit fields.
        ok = GetNum(rest, false, &hour);
        if (ok && hour > 23) range = "hour";
        break;
      case Elem::kMinute:
        ok = GetNum(rest, true, &minute);
        if (ok && minute > 59) range = "minute";
        break;
      case Elem::kSecond: {
        ok = GetNum(rest, true, &second);
        if (!ok) break;
        if (second > 59) {
          range = "second";
          break;
        }
        // A fraction may follow the seconds even when the layout names none.
        if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && IsDigit(rest, 1)) {
          // Looks ahead on a copy, so the layout is not consumed. If a fraction element comes
          // next, the digits are left for it; otherwise "05.25" is read here as 5 seconds and
          // 250000000 nanos.
          std::string_view peek = remaining_layout;
          Elem next = NextChunk(peek).elem;
          if (next == Elem::kFracZeros || next == Elem::kFracNines) break;
          size_t n = 2;
          while (IsDigit(rest, n)) ++n;
          ok = ParseNanos(rest, n, &nanos);
          rest.remove_prefix(n);
        }
        break;
      }
      case Elem::kFracZeros: {
        // The separator counts as well, so .000 takes four bytes. A fourth digit in the value
        // stays in `rest` and must match what the layout has next.
        size_t n = 1 + static_cast<size_t>(chunk.digits);
        ok = rest.size() >= n && ParseNanos(rest, n, &nanos);
        if (ok) rest.remove_prefix(n);
        break;
      }
      case Elem::kFracNines: {
        // The fraction is optional: without a separator and digit nothing is consumed and `ok`
        // stays true. When present, its digits are all consumed, however many nines the layout
        // has.
        if (rest.size() < 2 || (rest[0] != '.' && rest[0] != ',') || !IsDigit(rest, 1)) break;
        size_t n = 1;
        while (IsDigit(rest, n)) ++n;
        ok = ParseNanos(rest, n, &nanos);
        rest.remove_prefix(n);
        break;
      }
      case Elem::kZoneIsoColon:
      case Elem::kZoneIso:
      case Elem::kZoneColon:
      case Elem::kZone: {
        bool iso = chunk.elem == Elem::kZoneIsoColon || chunk.elem == Elem::kZoneIso;
        if (iso && !rest.empty() && rest[0] == 'Z') {
          rest.remove_prefix(1);
          offset = 0;
          break;
        }
        bool colon = chunk.elem == Elem::kZoneIsoColon || chunk.elem == Elem::kZoneColon;
        size_t len = colon ? 6 : 5;
        // The length is tested first because rest[3] and the substrings below need that many
        // characters.
        if (rest.size() < len || (colon && rest[3] != ':')) {
          ok = false;
          break;
        }
        char sign = rest[0];
        std::string_view hh = rest.substr(1, 2), mm = rest.substr(colon ? 4 : 3, 2);
        rest.remove_prefix(len);
        // Starting at zero keeps the range tests below from firing on a number that failed to
        // parse.
        int hours = 0, minutes = 0;
        ok = GetNum(hh, true, &hours) && GetNum(mm, true, &minutes);
        // Go accepts offsets of 24 hours or 60 minutes.
        if (hours > 24) range = "time zone offset hour";
        if (minutes > 60) range = "time zone offset minute";
        if (sign != '+' && sign != '-') ok = false;
        // "-03:30" gives (3 * 60 + 30) * 60 * -1 = -12600 seconds.
        offset = (hours * 60 + minutes) * 60 * (sign == '-' ? -1 : 1);
        break;
      }
      case Elem::kEnd:
        break;
    }
    // Tested before `ok`, so an offset with both a bad sign and too large an hour is reported as
    // out of range.
    if (range != nullptr) {
      return Fail(
          ParseError(layout, value, chunk.text, rest, fmt::format(": {} out of range", range)));
    }
    if (!ok) return Fail(ParseError(layout, value, chunk.text, hold, ""));
  }
  // The layout may put the day before the month or year, so its limit is known only here: 29
  // February passes in 2024 but not in 2023.
  if (day < 1 || day > DaysIn(month, year)) {
    return Fail(ParseError(layout, value, "", rest, ": day out of range"));
  }
  // The fields are local time, so the offset is subtracted to reach UTC: 05:30 at +05:30 is 19800
  // - 19800, midnight UTC.
  int64_t seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                    second - offset;
  return Time::FromUnix(seconds, nanos, offset);
}

Result<Time> ParseTimeLenient(std::string_view value) {
  static constexpr std::string_view kLayouts[] = {
      kDateLayout,           "2006-01-02T15:04:05Z07:00", "2006-01-02T15:04:05-0700",
      "2006-01-02T15:04:05", "2006-01-02 15:04:05Z07:00", "2006-01-02 15:04:05-0700",
      "2006-01-02 15:04:05",
  };
  for (std::string_view layout : kLayouts) {
    // The first layout to match the whole value wins. The date layout cannot cut a date-time
    // short, because ParseTime rejects leftover text. Fractions are read although no layout here
    // names one, and the errors of the single attempts are dropped.
    if (auto t = ParseTime(layout, value)) return t;
  }
  return Fail("unable to leniently parse date-time string: " + std::string(value));
}

}  // namespace kiv::base
