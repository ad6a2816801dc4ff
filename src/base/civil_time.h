// Calendar arithmetic on the proleptic Gregorian calendar, for reading and writing times.
#ifndef KIV_BASE_CIVIL_TIME_H_
#define KIV_BASE_CIVIL_TIME_H_

#include <cstdint>

namespace kiv::base::time_internal {

inline constexpr int64_t kSecondsPerDay = 86400;

// a / b rounded towards negative infinity.
int64_t FloorDiv(int64_t a, int64_t b);
// Days since 1970-01-01 of the date `y`-`m`-`d`.
int64_t DaysFromCivil(int64_t y, int m, int d);

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};
// The calendar date and time of day `seconds` after 1970-01-01T00:00:00.
Civil CivilFromSeconds(int64_t seconds);
// The number of days in `month` (1 to 12) of `year`.
int DaysIn(int month, int64_t year);

}  // namespace kiv::base::time_internal

#endif  // KIV_BASE_CIVIL_TIME_H_
