// Float texts as the service's original tools print them: the shortest digits that read back
// as the same value at the value's own width (32 or 64 bits), in the layouts of the 'g' verb
// and of JSON numbers.
#ifndef KIV_BASE_FLOAT_FORMAT_H_
#define KIV_BASE_FLOAT_FORMAT_H_

#include <string>

namespace kiv::base {

// The shortest 'g' form: exponent form (two exponent digits at least, "1e+06", "1e-05") when the
// decimal exponent is below -4 or at least 6, else plain digits. NaN, +Inf and -Inf as "NaN",
// "+Inf", "-Inf". With bits == 32 the value is first rounded to a float.
std::string FormatFloatG(double value, int bits = 64);
void AppendFloatG(std::string& out, double value, int bits = 64);

// The JSON form of a finite value: plain digits, except exponent form when the value is not
// zero and its magnitude is below 1e-6 or at least 1e21, with a negative exponent's leading zero
// dropped ("1e-7", "1e+21"). Negative zero is "-0". NaN and infinities give their 'g' texts;
// callers reject them before (they are not JSON).
std::string FormatJsonFloat(double value, int bits = 64);
void AppendJsonFloat(std::string& out, double value, int bits = 64);

}  // namespace kiv::base

#endif  // KIV_BASE_FLOAT_FORMAT_H_
