// The reply decoder's lenient conversions of one JSON value to a scalar type. A value of another
// JSON kind is converted where a sensible reading exists (a number for text, "true" for a
// boolean) and marked as coerced; a value with no reading fails, keeping what the conversion
// left. Strict callers treat a coercion as a failure.
#ifndef KIV_JSON_CONVERT_H_
#define KIV_JSON_CONVERT_H_

#include <cstdint>
#include <string>

#include <kiv/base/time.h>
#include <kiv/json/document.h>

namespace kiv::json {

enum class Fit : uint8_t { kExact, kCoerced, kFailed };

template <class T>
struct Converted {
  T value{};
  Fit fit = Fit::kExact;
};

Converted<std::string> ToText(View v);
Converted<bool> ToBool(View v);
Converted<int64_t> ToInt(View v);
Converted<uint64_t> ToUint(View v);
Converted<double> ToFloat(View v);

// Date-times read with the RFC 3339 layout (dates with the calendar-date layout); a string that
// only the lenient layouts read is coerced, one that none reads fails.
Converted<base::Time> ToTime(View v);
Converted<base::Time> ToDate(View v);

// The shortest decimal text that reads back as `d`, never with an exponent ("1.5", "1000").
std::string PlainDecimal(double d);

}  // namespace kiv::json

#endif  // KIV_JSON_CONVERT_H_
