/*
 * Runs tables of inputs and wanted results through the duration helpers: FormatDuration to text,
 * ParseDuration from text with its values and error messages, SecondsToDuration from a double, and
 * AddSaturating on time points. The tables lean on the ends of the signed 64-bit nanosecond count,
 * where a result must be exact or clamp to the end and never wrap. Inputs or labels are streamed
 * into the failure messages, so that a failing row can be told from its neighbours. The tests
 * share no state.
 */
#include "kiv/base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <ratio>
#include <string>

namespace kiv::base {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, FormatsLikeGo) {
  using namespace std::chrono_literals;
  struct Case {
    nanoseconds d;
    const char* want;
  };
  // Below a second one unit carries a fraction, so 2200us is "2.2ms"; from a minute up the smaller
  // units are written even when zero, so 1h is "1h0m0s". The last row's magnitude,
  // 9223372036854775808, is one more than the largest signed count, so a formatter that negated
  // the count as it stands would overflow there.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xc2\xb5s"},
      {2200us, "2.2ms"},
      {1500us, "1.5ms"},
      {300ms, "300ms"},
      {1s, "1s"},
      {4999999999ns, "4.999999999s"},
      {1h + 2min + 3s, "1h2m3s"},
      {1h, "1h0m0s"},
      {-1min, "-1m0s"},
      {-1500us, "-1.5ms"},
      {nanoseconds::max(), "2562047h47m16.854775807s"},
      {nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

TEST(DurationTest, ParsesLikeGo) {
  using namespace std::chrono_literals;
  struct Case {
    const char* in;
    nanoseconds want;
  };
  // Zero alone needs no unit, and digits may be missing on one side of the point. Microseconds are
  // spelled with u, the micro sign or the Greek mu. The long fraction of an hour lies just under
  // 1200000000000ns and must come out as that whole number, where cutting the exact product would
  // give 1199999999999. The minimum parses only with its sign; the same digits without it are
  // among the errors below.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"0s", 0ns},
      {"300ms", 300ms},
      {"-1.5h", -90min},
      {"+2h45m", 2h + 45min},
      {"1h2m3s", 1h + 2min + 3s},
      {"4.999999999s", 4999999999ns},
      {"1.5ms", 1500us},
      {".5s", 500ms},
      {"5.s", 5s},
      {"1us", 1us},
      {"1\xc2\xb5s", 1us},
      {"1\xce\xbcs", 1us},
      {"10ns", 10ns},
      {"0.3333333333333333333h", 1199999999999ns + 1ns},
      {"9223372036854775807ns", nanoseconds::max()},
      {"-9223372036854775808ns", nanoseconds::min()},
      {"1.0000000000000000000000001s", 1s},  // digits past uint64 precision are dropped
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // Stops the test on an error, as got has no value to read below.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.in;
  }
}

TEST(DurationTest, ParseErrorsLikeGo) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Messages quote the whole input, not just the part that failed: "1h2" stops at the 2 but is
  // named in full. In "1 s" the space belongs to the unknown unit. Overflow reads like bad syntax:
  // 3000000h is 1.08e19ns, past the limit of about 9.22e18, and twenty nines do not fit even an
  // unsigned 64-bit count.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(DurationTest, SecondsSaturateInsteadOfOverflowing) {
  struct Case {
    double seconds;
    nanoseconds want;
  };
  // A double near 9.2e9 moves in steps of about 1.9e-6, so 9223372036.854775807 is not held to the
  // nanosecond; times 1e9 it comes to 2^63, one past the largest count, and must clamp. Casting
  // such a value to a 64-bit integer would be undefined. NaN is neither above nor below a bound,
  // so comparisons with the limits do not catch it; it has to give zero.
  const Case cases[] = {
      {1.5, nanoseconds(1500000000)},
      {-0.25, nanoseconds(-250000000)},
      {0, nanoseconds(0)},
      {1e300, nanoseconds::max()},
      {-1e300, nanoseconds::min()},
      {9223372036.854775807, nanoseconds::max()},
      {std::numeric_limits<double>::infinity(), nanoseconds::max()},
      {-std::numeric_limits<double>::infinity(), nanoseconds::min()},
      {std::numeric_limits<double>::quiet_NaN(), nanoseconds(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(SecondsToDuration(c.seconds), c.want) << c.seconds;
}

TEST(AddSaturatingTest, ClampsAtTheEndsOfTheClock) {
  using TimePoint = std::chrono::system_clock::time_point;
  const TimePoint epoch{};
  EXPECT_EQ(AddSaturating(epoch, std::chrono::seconds(5)), epoch + std::chrono::seconds(5));
  // 1e11 seconds is 1e20ns, so the duration arrives already clamped to its maximum, and the hour
  // past the epoch would then push the sum over the end.
  EXPECT_EQ(AddSaturating(epoch + std::chrono::hours(1), SecondsToDuration(1e11)),
            TimePoint::max());
  EXPECT_EQ(AddSaturating(epoch - std::chrono::hours(1), std::chrono::nanoseconds::min()),
            TimePoint::min());
  // A caller's duration at its maximum is no limit on any clock, in any unit, even one whose
  // conversion alone would overflow.
  using Steady = std::chrono::steady_clock;
  // Read once, so that the sums and the wanted values start from the same instant.
  const Steady::time_point now = Steady::now();
  EXPECT_EQ(AddSaturating(now, std::chrono::nanoseconds::max()), Steady::time_point::max());
  EXPECT_EQ(AddSaturating(now, std::chrono::milliseconds::max()), Steady::time_point::max());
  // The largest nanosecond count is 2562047h47m and some seconds, so this is the first whole hour
  // beyond it.
  EXPECT_EQ(AddSaturating(now, std::chrono::hours(2562048)), Steady::time_point::max());
  EXPECT_EQ(AddSaturating(now, std::chrono::milliseconds::min()), Steady::time_point::min());
  EXPECT_EQ(AddSaturating(now, std::chrono::milliseconds(1500)),
            now + std::chrono::milliseconds(1500));
}

// Counts of another sign or width than the clock's, and units that are no whole multiple or
// part of its unit, keep their value, and past the clock's range end at its ends.
TEST(AddSaturatingTest, AnyIntegerCountInAnyUnit) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, nanoseconds>;
  using Unsigned = std::chrono::duration<uint64_t, std::nano>;
  using Narrow = std::chrono::duration<int32_t>;
  using Thirds = std::chrono::duration<int64_t, std::ratio<1, 3>>;
  using ThreeHalves = std::chrono::duration<int64_t, std::ratio<3, 2>>;
  const TimePoint epoch{};
  // The sums are made while the table is built, so that durations of different types fit one row
  // type. An unsigned 2^63 would turn negative if cast to the clock's signed count. Four thirds of
  // a second back is 1333333333.33ns, cut to 1333333333. The narrow maximum, 2147483647 seconds,
  // is only about 2.1e18ns, yet the clock's end is wanted: a duration at its type's limit means no
  // limit.
  struct Case {
    const char* what;
    TimePoint got, want;
  } cases[] = {
      {"unsigned", AddSaturating(epoch, Unsigned(5)), epoch + nanoseconds(5)},
      {"unsigned past the clock's count", AddSaturating(epoch, Unsigned(uint64_t{1} << 63)),
       TimePoint::max()},
      {"unsigned at its maximum", AddSaturating(epoch, Unsigned::max()), TimePoint::max()},
      {"narrow", AddSaturating(epoch, Narrow(1'000'000'000)), epoch + seconds(1'000'000'000)},
      {"narrow at its maximum", AddSaturating(epoch, Narrow::max()), TimePoint::max()},
      {"narrow at its minimum", AddSaturating(epoch, Narrow::min()), TimePoint::min()},
      {"thirds, truncated toward zero", AddSaturating(epoch, Thirds(-4)),
       epoch - nanoseconds(1'333'333'333)},
      {"thirds past the clock's end", AddSaturating(epoch, Thirds(int64_t{1} << 62)),
       TimePoint::max()},
      {"thirds at their minimum", AddSaturating(epoch, Thirds::min()), TimePoint::min()},
      {"three halves", AddSaturating(epoch, ThreeHalves(3)), epoch + nanoseconds(4'500'000'000)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace kiv::base
