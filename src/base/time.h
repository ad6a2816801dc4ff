// An instant with the zone offset it was written in, read and written with Go-style layouts
// ("2006-01-02T15:04:05Z07:00"), as the service's RFC 3339 timestamps and calendar dates need.
#ifndef KIV_BASE_TIME_H_
#define KIV_BASE_TIME_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::base {

// Layouts in Go's reference-time notation. Only these elements are understood: 2006 01 02 15
// 04 05, a fraction .000… or .999… (also with a comma), and the zones Z07:00 Z0700 -07:00 -0700;
// every other character is literal.
inline constexpr std::string_view kRfc3339Layout = "2006-01-02T15:04:05Z07:00";
// RFC 3339 truncated to microseconds, trailing zeros trimmed: the wire form of date-times.
inline constexpr std::string_view kRfc3339MicroLayout = "2006-01-02T15:04:05.999999Z07:00";
inline constexpr std::string_view kDateLayout = "2006-01-02";

class Time {
 public:
  // The zero instant, 0001-01-01T00:00:00Z, as in Go; IsZero() is true for it.
  Time() = default;

  // The instant `seconds` + `nanos` after the Unix epoch, seen at `offset_seconds` east of UTC.
  // `nanos` is normalised into [0, 1e9).
  static Time FromUnix(int64_t seconds, int64_t nanos = 0, int32_t offset_seconds = 0);
  static Time FromUnixNanos(int64_t nanos) { return FromUnix(0, nanos); }
  // The current instant at the local zone's offset, like Go's time.Now().
  static Time Now();

  int64_t UnixSeconds() const { return seconds_; }
  // Nanoseconds past UnixSeconds(), in [0, 1e9).
  int32_t Nanos() const { return nanos_; }
  // Nanoseconds since the epoch, clamped to the int64 range (about the years 1678 to 2262).
  int64_t UnixNanos() const;
  int32_t OffsetSeconds() const { return offset_; }
  bool IsZero() const;

  // The same instant seen at another offset.
  Time WithOffset(int32_t offset_seconds) const;
  Time UTC() const { return WithOffset(0); }
  // The same instant at the local zone's offset for that instant.
  Time Local() const;

  // Same instant, whatever the offsets.
  bool Equal(const Time& other) const {
    return seconds_ == other.seconds_ && nanos_ == other.nanos_;
  }
  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t seconds_ = kZeroSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

// Reads `value` laid out as `layout`, as Go's time.Parse does: a fraction of a second may
// follow the seconds even when the layout has none, text without a zone is UTC, and failures
// read like `parsing time "x" as "2006-01-02": cannot parse "x" as "2006"`.
Result<Time> ParseTime(std::string_view layout, std::string_view value);

// The fallbacks for a date-time that did not read as RFC 3339, tried in order: the calendar
// date; RFC 3339; the same with a "-0700" offset; the same with no zone (UTC); and these three
// again with a space in place of the T. Fails with
// "unable to leniently parse date-time string: <value>".
Result<Time> ParseTimeLenient(std::string_view value);

std::string FormatTime(std::string_view layout, const Time& t);

// The instants every reader of a written time takes back: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z, the years of four digits.
inline constexpr int64_t kEarliestWritableUnix = -62135596800;
inline constexpr int64_t kLatestWritableUnix = 253402300799;
// `unix_seconds` moved into that range: an expiry made from a server's number of seconds may lie
// far outside it, and a file holding one would be unreadable to the next run.
inline int64_t ClampToWritable(int64_t unix_seconds) {
  return unix_seconds < kEarliestWritableUnix ? kEarliestWritableUnix
         : unix_seconds > kLatestWritableUnix ? kLatestWritableUnix
                                              : unix_seconds;
}

// Wire forms: RFC 3339 with at most six fraction digits, and the calendar date.
inline std::string FormatRfc3339(const Time& t) { return FormatTime(kRfc3339MicroLayout, t); }
inline std::string FormatDate(const Time& t) { return FormatTime(kDateLayout, t); }

}  // namespace kiv::base

#endif  // KIV_BASE_TIME_H_
