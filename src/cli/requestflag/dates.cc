/*
 * Reads dates, times and date-times written in several layouts and rewrites them in one fixed
 * form. Each Normalize function gives MatchAny a list of layouts built from L and T pieces; Match
 * walks one layout over the text and fills a Parsed, and the first layout that fits the whole text
 * wins. The reading helpers advance a shared index past what they take, and Match gives up on a
 * layout at the first piece that fails. A text that fits no layout yields an error with a sample
 * of the expected form.
 */
#include "cli/requestflag/dates.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <ctime>
#include <initializer_list>
#include <optional>

#include <kiv/base/ascii.h>

namespace kiv::requestflag {
namespace {

// One element of a layout.
enum class Tok {
  kYear4,
  kYear2,
  kMonth2,
  kMonthAbbr,
  kMonthFull,
  // One or two digits, where kDay2 wants exactly two and kDayPadded allows one more space in
  // front.
  kDay,
  kDay2,
  kDayPadded,
  kWeekdayAbbr,
  kHour24,
  kHour12,
  kMinute,
  kSecond,
  kAmPm,
  kOffset,
  kOptFracOffset,
  kZoneAbbr,
};

struct Piece {
  Tok tok;
  char literal;  // when not 0, the piece is this literal character
};
// The token is only a filler: Match tests `literal` first and does not look at it.
constexpr Piece L(char c) { return {Tok::kYear4, c}; }
constexpr Piece T(Tok t) { return {t, 0}; }

// Fields a layout does not mention keep these defaults, so a date-time without a zone has offset 0
// and prints with "Z".
struct Parsed {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset_minutes = 0;
  bool pm = false, has_ampm = false;
};

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

// Takes at most `max` digits and leaves further ones for the next piece to reject. `out` is
// written only on success, while `i` may have moved even on failure.
bool ReadDigits(std::string_view s, size_t& i, size_t min, size_t max, int& out) {
  size_t start = i;
  int v = 0;
  while (i < s.size() && i - start < max && std::isdigit(static_cast<unsigned char>(s[i]))) {
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i - start < min) return false;
  out = v;
  return true;
}

// Offset of a zone abbreviation: the local zone's own abbreviations take its offsets, every
// other one (UTC among them) counts as zero.
int ZoneAbbreviationOffset(std::string_view abbr) {
  tzset();
  for (int dst = 0; dst < 2; ++dst) {
    if (tzname[dst] != nullptr && abbr == tzname[dst] && abbr != "UTC") {
      // `timezone` counts seconds west of UTC, hence the minus: with New York as the local zone,
      // 18000 gives -300 for EST and -240 for EDT.
      return static_cast<int>(-timezone / 60) + (dst ? 60 : 0);
    }
  }
  return 0;
}

// A fraction is passed over and dropped, so "09:30:00.25" ends up as 09:30:00. A point without a
// digit after it stays unread, which makes the match fail at the next step.
void SkipFraction(std::string_view s, size_t& i) {
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') &&
      std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
  }
}

// Accepts "Z", or a sign, two digits, a colon and two digits: "-05:30" gives -(5 * 60 + 30) =
// -330.
bool ReadOffset(std::string_view s, size_t& i, Parsed& p) {
  if (i < s.size() && s[i] == 'Z') {
    ++i;
    p.offset_minutes = 0;
    return true;
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  int sign = s[i] == '-' ? -1 : 1;
  ++i;
  int h, m;
  if (!ReadDigits(s, i, 2, 2, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadDigits(s, i, 2, 2, m) || h > 23 || m > 59) return false;
  p.offset_minutes = sign * (h * 60 + m);
  return true;
}

// `i` never passes the end of `s`, which the unsigned `s.size() - i` and the `substr(i, ...)`
// calls below rely on.
bool Match(std::string_view s, std::initializer_list<Piece> layout, Parsed& p) {
  size_t i = 0;
  for (const Piece& piece : layout) {
    if (piece.literal != 0) {
      if (i >= s.size() || s[i] != piece.literal) return false;
      ++i;
      continue;
    }
    switch (piece.tok) {
      case Tok::kYear4:
        if (!ReadDigits(s, i, 4, 4, p.year)) return false;
        break;
      case Tok::kYear2:
        if (!ReadDigits(s, i, 2, 2, p.year)) return false;
        // 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to 2068.
        p.year += p.year >= 69 ? 1900 : 2000;
        break;
      case Tok::kMonth2:
        if (!ReadDigits(s, i, 2, 2, p.month) || p.month < 1 || p.month > 12) return false;
        break;
      case Tok::kMonthAbbr:
      case Tok::kMonthFull: {
        bool found = false;
        for (size_t m = 0; m < kMonths.size() && !found; ++m) {
          std::string_view name =
              piece.tok == Tok::kMonthAbbr ? kMonths[m].substr(0, 3) : kMonths[m];
          // For "January 5, 2026" the short form takes "Jan" and its layout then fails at "u"; the
          // layout with the full name takes the text.
          if (s.size() - i >= name.size() && base::EqualFold(s.substr(i, name.size()), name)) {
            p.month = static_cast<int>(m) + 1;
            i += name.size();
            found = true;
          }
        }
        if (!found) return false;
        break;
      }
      // The name is checked for spelling only, not against the date.
      case Tok::kWeekdayAbbr: {
        bool found = false;
        for (std::string_view name : kWeekdays) {
          if (s.size() - i >= 3 && base::EqualFold(s.substr(i, 3), name)) {
            i += 3;
            found = true;
            break;
          }
        }
        if (!found) return false;
        break;
      }
      case Tok::kDayPadded:
        if (i < s.size() && s[i] == ' ') ++i;
        [[fallthrough]];
      case Tok::kDay:
        if (!ReadDigits(s, i, 1, 2, p.day)) return false;
        break;
      case Tok::kDay2:
        if (!ReadDigits(s, i, 2, 2, p.day)) return false;
        break;
      case Tok::kHour24:
        if (!ReadDigits(s, i, 1, 2, p.hour) || p.hour > 23) return false;
        break;
      case Tok::kHour12:
        if (!ReadDigits(s, i, 1, 2, p.hour) || p.hour > 12) return false;
        break;
      case Tok::kMinute:
        if (!ReadDigits(s, i, 2, 2, p.minute) || p.minute > 59) return false;
        break;
      case Tok::kSecond:
        if (!ReadDigits(s, i, 2, 2, p.second) || p.second > 59) return false;
        SkipFraction(s, i);
        break;
      case Tok::kAmPm:
        if (s.substr(i, 2) == "AM") {
          p.pm = false;
        } else if (s.substr(i, 2) == "PM") {
          p.pm = true;
        } else {
          return false;
        }
        p.has_ampm = true;
        i += 2;
        break;
      case Tok::kOptFracOffset:
        SkipFraction(s, i);
        [[fallthrough]];
      case Tok::kOffset:
        if (!ReadOffset(s, i, p)) return false;
        break;
      case Tok::kZoneAbbr: {
        size_t start = i;
        while (i < s.size() && std::isupper(static_cast<unsigned char>(s[i]))) ++i;
        if (i - start < 3 || i - start > 5) return false;
        p.offset_minutes = ZoneAbbreviationOffset(s.substr(start, i - start));
        break;
      }
    }
  }
  // Text left over fails the layout; this is what sends "01:30:00PM" past the 24-hour layout to
  // one with kAmPm.
  if (i != s.size()) return false;
  if (p.has_ampm) {
    // 12 becomes 0 before the PM shift: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    if (p.hour == 12) p.hour = 0;
    if (p.pm) p.hour += 12;
  }
  return true;
}

// Relies on Match keeping the month within 1 to 12 for the index. 2000 and 2024 are leap years and
// 1900 is not, so 1900-02-29 is refused.
bool DayExists(const Parsed& p) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (p.year % 4 == 0 && p.year % 100 != 0) || p.year % 400 == 0;
  int max = kDays[p.month - 1] + (p.month == 2 && leap ? 1 : 0);
  return p.day >= 1 && p.day <= max;
}

using Layout = std::initializer_list<Piece>;

// The layouts are views of temporary arrays that live until the caller's full expression ends, so
// they must not be kept.
std::optional<Parsed> MatchAny(std::string_view s, std::initializer_list<Layout> layouts,
                               bool check_day) {
  for (const Layout& layout : layouts) {
    // Fresh for each layout, as a failed match may already have filled some fields.
    Parsed p;
    if (Match(s, layout, p) && (!check_day || DayExists(p))) return p;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::string> NormalizeDate(std::string_view text) {
  auto p = MatchAny(text,
                    {
                        {T(Tok::kYear4), L('-'), T(Tok::kMonth2), L('-'), T(Tok::kDay2)},
                        {T(Tok::kMonth2), L('/'), T(Tok::kDay2), L('/'), T(Tok::kYear4)},
                        {T(Tok::kMonthAbbr), L(' '), T(Tok::kDay), L(','), L(' '), T(Tok::kYear4)},
                        {T(Tok::kMonthFull), L(' '), T(Tok::kDay), L(','), L(' '), T(Tok::kYear4)},
                        {T(Tok::kDay), L('-'), T(Tok::kMonthAbbr), L('-'), T(Tok::kYear4)},
                    },
                    true);
  if (!p) return base::Fail("expected a date like 2026-01-31");
  return fmt::format("{:04}-{:02}-{:02}", p->year, p->month, p->day);
}

base::Result<std::string> NormalizeDateTime(std::string_view text) {
  auto p = MatchAny(
      text,
      {
          {T(Tok::kYear4), L('-'), T(Tok::kMonth2), L('-'), T(Tok::kDay2), L('T'), T(Tok::kHour24),
           L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond), T(Tok::kOffset)},
          {T(Tok::kYear4), L('-'), T(Tok::kMonth2), L('-'), T(Tok::kDay2), L('T'), T(Tok::kHour24),
           L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond)},
          {T(Tok::kYear4), L('-'), T(Tok::kMonth2), L('-'), T(Tok::kDay2), L(' '), T(Tok::kHour24),
           L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond)},
          {T(Tok::kWeekdayAbbr), L(','), L(' '), T(Tok::kDay2), L(' '), T(Tok::kMonthAbbr), L(' '),
           T(Tok::kYear4), L(' '), T(Tok::kHour24), L(':'), T(Tok::kMinute), L(':'),
           T(Tok::kSecond), L(' '), T(Tok::kZoneAbbr)},
          {T(Tok::kDay2), L(' '), T(Tok::kMonthAbbr), L(' '), T(Tok::kYear2), L(' '),
           T(Tok::kHour24), L(':'), T(Tok::kMinute), L(' '), T(Tok::kZoneAbbr)},
          {T(Tok::kWeekdayAbbr), L(' '), T(Tok::kMonthAbbr), L(' '), T(Tok::kDayPadded), L(' '),
           T(Tok::kHour24), L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond), L(' '),
           T(Tok::kYear4)},
      },
      true);
  if (!p) return base::Fail("expected a date and time like 2026-01-31T09:30:00Z");
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", p->year, p->month, p->day,
                                p->hour, p->minute, p->second);
  if (p->offset_minutes == 0) return out + "Z";
  // The sign is printed apart from the hours, so that -30 gives "-00:30", where 0 hours alone
  // would lose it.
  int off = p->offset_minutes < 0 ? -p->offset_minutes : p->offset_minutes;
  return out + fmt::format("{}{:02}:{:02}", p->offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
}

// The day check is off, since no layout here reads a date. "1:30 PM" fits the fourth layout and
// gives 13:30:00; seconds left out print as 00.
base::Result<std::string> NormalizeTime(std::string_view text) {
  auto p = MatchAny(
      text,
      {
          {T(Tok::kHour24), L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond)},
          {T(Tok::kHour24), L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond),
           T(Tok::kOptFracOffset)},
          {T(Tok::kHour12), L(':'), T(Tok::kMinute), L(':'), T(Tok::kSecond), T(Tok::kAmPm)},
          {T(Tok::kHour12), L(':'), T(Tok::kMinute), L(' '), T(Tok::kAmPm)},
          {T(Tok::kHour24), L(':'), T(Tok::kMinute)},
          {T(Tok::kHour12), L(':'), T(Tok::kMinute), T(Tok::kAmPm)},
      },
      false);
  if (!p) return base::Fail("expected a time like 09:30:00");
  return fmt::format("{:02}:{:02}:{:02}", p->hour, p->minute, p->second);
}

}  // namespace kiv::requestflag
