/*
 * Builds instants and writes them out by layout. A Time holds whole seconds, nanoseconds in [0,
 * 1e9) and an offset that changes how the instant is shown but not which instant it is. FormatTime
 * shifts the seconds by that offset, splits them into calendar fields and walks the layout chunk
 * by chunk, passing fractions and zones to the two helpers.
 */
#include "kiv/base/time.h"

#include <fmt/format.h>
#include <time.h>

#include <limits>

#include <kiv/base/civil_time.h>
#include <kiv/base/time_layout.h>

namespace kiv::base {
namespace {

using time_internal::Chunk;
using time_internal::Civil;
using time_internal::CivilFromSeconds;
using time_internal::Elem;
using time_internal::FloorDiv;
using time_internal::NextChunk;

// Digits are cut off, not rounded: 123456789 under .000 gives ".123". Under .999999, 120000000
// gives ".12", while 400 leaves six zeros that are all trimmed, so the dot is dropped too.
void AppendNanos(std::string& out, int32_t nanos, const Chunk& chunk) {
  bool trim = chunk.elem == Elem::kFracNines;
  if (trim && nanos == 0) return;
  char dot = chunk.text[0];
  std::string digits = fmt::format("{:09d}", nanos).substr(0, static_cast<size_t>(chunk.digits));
  if (trim) {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return;
  }
  out += dot;
  out += digits;
}

// Seconds within the offset are dropped: -12600 becomes -210 minutes and prints "-03:30". Z is
// written only for an offset of exactly 0.
void AppendZone(std::string& out, int32_t offset, Elem elem) {
  if (offset == 0 && (elem == Elem::kZoneIsoColon || elem == Elem::kZoneIso)) {
    out += 'Z';
    return;
  }
  int32_t minutes = offset / 60;
  out += minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  bool colon = elem == Elem::kZoneIsoColon || elem == Elem::kZoneColon;
  out += fmt::format("{:02d}", minutes / 60);
  if (colon) out += ':';
  out += fmt::format("{:02d}", minutes % 60);
}

}  // namespace

Time Time::FromUnix(int64_t seconds, int64_t nanos, int32_t offset_seconds) {
  Time t;
  // Rounding down keeps nanos_ from going negative: 0 seconds and -1 nanos become -1 seconds and
  // 999999999 nanos.
  t.seconds_ = seconds + FloorDiv(nanos, 1'000'000'000);
  t.nanos_ = static_cast<int32_t>(nanos - FloorDiv(nanos, 1'000'000'000) * 1'000'000'000);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec).Local();
}

int64_t Time::UnixNanos() const {
  // The product can exceed 64 bits, so it is formed in 128 and then clamped. The zero Time, about
  // -6.2e19 ns, gives the int64 minimum.
  __int128 ns = static_cast<__int128>(seconds_) * 1'000'000'000 + nanos_;
  if (ns > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (ns < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ns);
}

// The offset is ignored here, whereas operator== compares it.
bool Time::IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }

Time Time::WithOffset(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Local() const {
  time_t secs = static_cast<time_t>(seconds_);
  tm parts;
  // localtime_r fails when the year does not fit in tm; the instant is then shown in UTC.
  if (localtime_r(&secs, &parts) == nullptr) return UTC();
  return WithOffset(static_cast<int32_t>(parts.tm_gmtoff));
}

std::string FormatTime(std::string_view layout, const Time& t) {
  Civil c = CivilFromSeconds(t.UnixSeconds() + t.OffsetSeconds());
  std::string out;
  for (;;) {
    Chunk chunk = NextChunk(layout);
    out += chunk.prefix;
    switch (chunk.elem) {
      case Elem::kEnd:
        return out;
      case Elem::kYear:
        out += c.year < 0 ? fmt::format("-{:04d}", -c.year) : fmt::format("{:04d}", c.year);
        break;
      case Elem::kMonth:
        out += fmt::format("{:02d}", c.month);
        break;
      case Elem::kDay:
        out += fmt::format("{:02d}", c.day);
        break;
      case Elem::kHour:
        out += fmt::format("{:02d}", c.hour);
        break;
      case Elem::kMinute:
        out += fmt::format("{:02d}", c.minute);
        break;
      case Elem::kSecond:
        out += fmt::format("{:02d}", c.second);
        break;
      case Elem::kFracZeros:
      case Elem::kFracNines:
        AppendNanos(out, t.Nanos(), chunk);
        break;
      case Elem::kZoneIsoColon:
      case Elem::kZoneIso:
      case Elem::kZoneColon:
      case Elem::kZone:
        AppendZone(out, t.OffsetSeconds(), chunk.elem);
        break;
    }
  }
}

}  // namespace kiv::base
