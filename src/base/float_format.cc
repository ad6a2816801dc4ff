/*
 * Splits a number into its shortest decimal digits and an exponent, then lays these out in plain
 * or exponent form. The 'g' and JSON entry points share these steps and differ in when they choose
 * the exponent form. Both must write NaN and infinities before asking for digits, since the texts
 * of those have no exponent to parse.
 */
#include "kiv/base/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kiv::base {
namespace {

// The shortest round-trip digits of |value| and its decimal exponent: value = d.ddd x 10^exp.
struct Digits {
  char digits[32];
  int count = 0;
  int exp = 0;
};

Digits ShortestDigits(double value, int bits) {
  char buf[64];
  std::to_chars_result r;
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(static_cast<float>(value)),
                      std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  }
  std::string_view text(buf, r.ptr - buf);  // "d.ddde+XX"
  Digits d;
  size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') d.digits[d.count++] = text[i];
  }
  // from_chars accepts a minus but no plus, so the plus of "1.5e+07" is stepped over to read 7,
  // while "e-07" is read from its minus as -7.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), d.exp);
  return d;
}

bool AppendSpecial(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

void AppendExponentForm(std::string& out, const Digits& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += 'e';
  int exp = d.exp;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

// With digits 15, an exponent of -3 gives 0.0015, 0 gives 1.5 and 4 gives 15000.
void AppendPlainForm(std::string& out, const Digits& d) {
  if (d.exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp - 1), '0');
    out.append(d.digits, d.count);
    return;
  }
  int integer_digits = d.exp + 1;
  if (d.count <= integer_digits) {
    out.append(d.digits, d.count);
    out.append(static_cast<size_t>(integer_digits - d.count), '0');
    return;
  }
  out.append(d.digits, integer_digits);
  out += '.';
  out.append(d.digits + integer_digits, d.count - integer_digits);
}

}  // namespace

void AppendFloatG(std::string& out, double value, int bits) {
  if (bits == 32) value = static_cast<float>(value);
  if (AppendSpecial(out, value)) return;
  // signbit also sees negative zero, which a test for below zero would miss: -0.0 gives "-0".
  if (std::signbit(value)) out += '-';
  Digits d = ShortestDigits(value, bits);
  if (d.exp < -4 || d.exp >= 6) {
    AppendExponentForm(out, d);
  } else {
    AppendPlainForm(out, d);
  }
}

std::string FormatFloatG(double value, int bits) {
  std::string out;
  AppendFloatG(out, value, bits);
  return out;
}

void AppendJsonFloat(std::string& out, double value, int bits) {
  if (bits == 32) value = static_cast<float>(value);
  if (AppendSpecial(out, value)) return;
  if (std::signbit(value)) out += '-';
  Digits d = ShortestDigits(value, bits);
  double magnitude = std::fabs(value);
  bool exponent_form;
  if (bits == 32) {
    // The float nearest 1e-6 lies just below the double 1e-6, so the limits are compared as
    // floats; else that value would take exponent form.
    auto f = static_cast<float>(magnitude);
    exponent_form = f != 0 && (f < 1e-6f || f >= 1e21f);
  } else {
    exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  }
  if (!exponent_form) {
    AppendPlainForm(out, d);
    return;
  }
  AppendExponentForm(out, d);
  // "e-07" reads better as "e-7"; positive exponents keep their two digits ("e+21").
  size_t n = out.size();
  // For "1e-07" the 7 moves over the 0 and the last character goes; "1e-10" has no zero there and
  // stays.
  if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
    out[n - 2] = out[n - 1];
    out.pop_back();
  }
}

std::string FormatJsonFloat(double value, int bits) {
  std::string out;
  AppendJsonFloat(out, value, bits);
  return out;
}

}  // namespace kiv::base
