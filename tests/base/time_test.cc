/*
 * Checks that Time converts between Unix counts, calendar text and UTC offsets without losing the
 * instant. Most tests walk a table of cases built around one fixed second, so expected values can
 * be worked out by hand from it. Formatting and parsing are tested separately against literal
 * text, then joined in a round trip. Layouts and parse errors follow Go's conventions, where a
 * layout is a sample date.
 */
#include "kiv/base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kiv::base {
namespace {

// 2024-05-06T07:08:09Z
constexpr int64_t kMay6 = 1714979289;

TEST(TimeTest, FormatsRfc3339TruncatedToMicroseconds) {
  struct Case {
    int64_t nanos;
    int32_t offset;
    const char* want;
  };
  // The fraction is cut, not rounded, to six digits, and trailing zeros go: 999999999 ns gives
  // .999999, and 500000 ns gives .0005 rather than .000500. At 400 ns nothing is left of the
  // fraction, so the point goes too.
  const Case cases[] = {
      {123456789, 0, "2024-05-06T07:08:09.123456Z"},
      {0, 0, "2024-05-06T07:08:09Z"},
      {500000, 0, "2024-05-06T07:08:09.0005Z"},
      {400, 0, "2024-05-06T07:08:09Z"},
      {999999999, 0, "2024-05-06T07:08:09.999999Z"},
      {0, 2 * 3600, "2024-05-06T09:08:09+02:00"},
      {0, -(5 * 3600 + 30 * 60), "2024-05-06T01:38:09-05:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRfc3339(Time::FromUnix(kMay6, c.nanos, c.offset)), c.want);
  }
}

TEST(TimeTest, FormatsDateInOwnOffset) {
  EXPECT_EQ(FormatDate(Time::FromUnix(kMay6)), "2024-05-06");
  // Eight hours before 07:08:09 UTC is 23:08:09 on the previous day, so the date must be taken
  // after the offset is applied.
  EXPECT_EQ(FormatDate(Time::FromUnix(kMay6, 0, -8 * 3600)), "2024-05-05");
  // A default Time is the start of year 1, not the Unix epoch.
  EXPECT_EQ(FormatRfc3339(Time()), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRfc3339(Time::FromUnix(-1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(FormatRfc3339(Time::FromUnix(253402300799)), "9999-12-31T23:59:59Z");
  // In the layout, .000 asks for exactly three digits, so 7000000 ns prints as .007 with its zeros
  // kept. The numeric zone -0700 prints UTC as +0000, where the RFC 3339 layout prints Z.
  EXPECT_EQ(FormatTime("2006-01-02 15:04:05.000 -0700", Time::FromUnix(kMay6, 7000000)),
            "2024-05-06 07:08:09.007 +0000");
}

TEST(TimeTest, ParsesRfc3339) {
  struct Case {
    const char* in;
    int64_t seconds;
    int32_t nanos, offset;
  };
  // The seconds column is the UTC instant, while the offset is kept beside it: 09:08:09+02:00 and
  // 01:38:09-05:30 both come back to kMay6, with offsets 7200 and -19800.
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", kMay6, 0, 0},
      {"2024-05-06T07:08:09.123456789Z", kMay6, 123456789, 0},
      {"2024-05-06T07:08:09.1234567891234Z", kMay6, 123456789, 0},  // extra digits dropped
      {"2024-05-06T07:08:09,5Z", kMay6, 500000000, 0},
      {"2024-05-06T09:08:09+02:00", kMay6, 0, 7200},
      {"2024-05-06T01:38:09-05:30", kMay6, 0, -19800},
      {"2024-05-06T7:08:09Z", kMay6, 0, 0},  // the hour may have one digit, as in Go
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
      {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(kRfc3339Layout, c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->UnixSeconds(), c.seconds) << c.in;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
  }
  EXPECT_TRUE(ParseTime(kRfc3339Layout, "0001-01-01T00:00:00Z")->IsZero());
}

TEST(TimeTest, ParseErrorsReadLikeGo) {
  struct Case {
    std::string_view layout;
    const char* in;
    const char* want;
  };
  // A mismatch quotes the input left at the point of failure and the layout element it should have
  // matched, so "2024-5-06" stops at "5-06" against the two-digit month "01". Values that parse
  // but lie out of range, such as February 29 in 2023, and leftover text give shorter messages
  // without the layout.
  const Case cases[] = {
      {kRfc3339Layout, "x",
       R"(parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {kRfc3339Layout, "2024-05-06",
       R"(parsing time "2024-05-06" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {kRfc3339Layout, "2024-05-06T07:08:09",
       R"(parsing time "2024-05-06T07:08:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {kRfc3339Layout, "2024-05-06T07:08:09+0200",
       R"(parsing time "2024-05-06T07:08:09+0200" as "2006-01-02T15:04:05Z07:00": cannot parse "+0200" as "Z07:00")"},
      {kRfc3339Layout, "2024-13-06T07:08:09Z",
       R"(parsing time "2024-13-06T07:08:09Z": month out of range)"},
      {kRfc3339Layout, "2023-02-29T07:08:09Z",
       R"(parsing time "2023-02-29T07:08:09Z": day out of range)"},
      {kRfc3339Layout, "2024-05-06T24:08:09Z",
       R"(parsing time "2024-05-06T24:08:09Z": hour out of range)"},
      {kRfc3339Layout, "2024-05-06T07:08:09Zjunk",
       R"(parsing time "2024-05-06T07:08:09Zjunk": extra text: "junk")"},
      {kDateLayout, "2024-5-06",
       R"(parsing time "2024-5-06" as "2006-01-02": cannot parse "5-06" as "01")"},
  };
  for (const Case& c : cases) {
    auto t = ParseTime(c.layout, c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().message(), c.want);
  }
}

TEST(TimeTest, LenientLayouts) {
  struct Case {
    const char* in;
    int64_t seconds;
    int32_t nanos, offset;
  };
  // Text without an offset is read as UTC, and a bare date means midnight: 1714953600 is kMay6
  // less the 25689 seconds of 07:08:09.
  const Case cases[] = {
      {"2024-05-06", 1714953600, 0, 0},
      {"2024-05-06T07:08:09Z", kMay6, 0, 0},
      {"2024-05-06T09:08:09+0200", kMay6, 0, 7200},
      {"2024-05-06T07:08:09", kMay6, 0, 0},
      {"2024-05-06T07:08:09.25", kMay6, 250000000, 0},
      {"2024-05-06 09:08:09+02:00", kMay6, 0, 7200},
      {"2024-05-06 04:08:09-0300", kMay6, 0, -10800},
      {"2024-05-06 07:08:09", kMay6, 0, 0},
      {"2024-05-06 07:08:09.5", kMay6, 500000000, 0},
  };
  for (const Case& c : cases) {
    auto t = ParseTimeLenient(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->UnixSeconds(), c.seconds) << c.in;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.in;
    EXPECT_EQ(t->OffsetSeconds(), c.offset) << c.in;
  }
  // A time needs its seconds even here, and empty input is an error rather than a zero Time.
  for (const char* bad : {"yesterday", "2024/05/06", "2024-05-06T07:08", ""}) {
    auto t = ParseTimeLenient(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    EXPECT_EQ(t.error().message(),
              std::string("unable to leniently parse date-time string: ") + bad);
  }
}

TEST(TimeTest, RoundTripsThroughText) {
  struct Case {
    int64_t seconds;
    int32_t offset;
  };
  // The extreme instants carry offsets that pull their local time inward, 01:00:00 on the first
  // day of year 1 and 22:59:59 on the last day of 9999, so the printed year stays within 0001 to
  // 9999.
  for (Case c :
       {Case{0, 3600}, Case{kMay6, -1800}, Case{-62135596800, 3600}, Case{253402300799, -3600}}) {
    // 123000 ns is a whole number of microseconds. Finer digits would be cut by formatting and the
    // parsed value would no longer equal t.
    Time t = Time::FromUnix(c.seconds, 123000, c.offset);
    auto back = ParseTime(kRfc3339Layout, FormatRfc3339(t));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
  }
}

TEST(TimeTest, UnixConversions) {
  Time t = Time::FromUnix(10, -1);  // nanos are normalised
  EXPECT_EQ(t.UnixSeconds(), 9);
  EXPECT_EQ(t.Nanos(), 999999999);
  // Seconds round down, not toward zero, so the nanosecond part stays non-negative: -1.5 s is -2 s
  // plus 500000000 ns.
  EXPECT_EQ(Time::FromUnixNanos(-1500000000).UnixSeconds(), -2);
  EXPECT_EQ(Time::FromUnixNanos(-1500000000).Nanos(), 500000000);
  EXPECT_EQ(Time::FromUnixNanos(kMay6 * 1000000000 + 5).UnixNanos(), kMay6 * 1000000000 + 5);
  // Outside the int64 nanosecond range the value clamps instead of wrapping.
  EXPECT_EQ(Time().UnixNanos(), std::numeric_limits<int64_t>::min());
  EXPECT_TRUE(Time().IsZero());
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  // Equal compares the instant alone, while == also tells apart the same instant held in different
  // offsets.
  EXPECT_TRUE(Time::FromUnix(kMay6).Equal(Time::FromUnix(kMay6, 0, 3600)));
  EXPECT_FALSE(Time::FromUnix(kMay6) == Time::FromUnix(kMay6, 0, 3600));
}

TEST(TimeTest, NowIsCurrentAndLocal) {
  Time now = Time::Now();
  // The fixed date serves only as a lower bound, so the test needs a system clock set later than
  // that.
  EXPECT_GT(now.UnixSeconds(), kMay6);
  EXPECT_EQ(now.Local().OffsetSeconds(), now.OffsetSeconds());
}

}  // namespace
}  // namespace kiv::base
