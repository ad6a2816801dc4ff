/*
 * Runs one table of numbers through the JSON and the G formatter, so that each row shows where the
 * two texts part, then checks the G texts for NaN and the infinities. The expected digits are the
 * fewest that read back as the same number at the given width.
 */
#include "kiv/base/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kiv::base {
namespace {

struct FloatCase {
  double value;
  // The width that decides the digits: 0.1f widened to double is about 0.10000000149, yet 32 bits
  // gives "0.1".
  int bits;
  const char* json;
  const char* g;
};

TEST(GoFloat, JsonAndGForms) {
  // JSON keeps plain digits from 1e-6 up to just below 1e21; G turns to an exponent below 1e-4
  // and, as 100000 and 1e6 show, much sooner for large values. G pads the exponent to two digits:
  // 1e-07 against 1e-7.
  const FloatCase cases[] = {
      {0, 64, "0", "0"},
      {-0.0, 64, "-0", "-0"},
      {100, 64, "100", "100"},
      {1.5, 64, "1.5", "1.5"},
      {0.1, 64, "0.1", "0.1"},
      {1e20, 64, "100000000000000000000", "1e+20"},
      {1e21, 64, "1e+21", "1e+21"},
      {123456789, 64, "123456789", "1.23456789e+08"},
      {100000, 64, "100000", "100000"},
      {1e6, 64, "1000000", "1e+06"},
      {0.000001, 64, "0.000001", "1e-06"},
      {0.0000001, 64, "1e-7", "1e-07"},
      {0.0001, 64, "0.0001", "0.0001"},
      {0.00001, 64, "0.00001", "1e-05"},
      {1.234e-10, 64, "1.234e-10", "1.234e-10"},
      {-2.5e300, 64, "-2.5e+300", "-2.5e+300"},
      {5e-324, 64, "5e-324", "5e-324"},
      {std::numeric_limits<double>::max(), 64, "1.7976931348623157e+308",
       "1.7976931348623157e+308"},
      {0.1f, 32, "0.1", "0.1"},
      {3.4028234663852886e38, 32, "3.4028235e+38", "3.4028235e+38"},
      {1e-7, 32, "1e-7", "1e-07"},
      {16777216, 32, "16777216", "1.6777216e+07"},
      {1.1, 32, "1.1", "1.1"},
  };
  for (const FloatCase& c : cases) {
    EXPECT_EQ(FormatJsonFloat(c.value, c.bits), c.json) << c.value << "/" << c.bits;
    EXPECT_EQ(FormatFloatG(c.value, c.bits), c.g) << c.value << "/" << c.bits;
  }
}

TEST(GoFloat, NonFiniteTexts) {
  EXPECT_EQ(FormatFloatG(std::nan("")), "NaN");
  EXPECT_EQ(FormatFloatG(HUGE_VAL), "+Inf");
  EXPECT_EQ(FormatFloatG(-HUGE_VAL, 32), "-Inf");
  EXPECT_EQ(FormatFloatG(1e300, 32), "+Inf");  // overflows the float
}

}  // namespace
}  // namespace kiv::base
