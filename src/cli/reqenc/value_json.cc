/*
 * Writes a request value as JSON text: Append recurses through lists and objects, placing commas
 * and colons, and hands everything else to AppendScalarJson, which writes null for what is no
 * bool, number or string.
 */
#include "cli/reqenc/value_json.h"

#include <cmath>

#include <kiv/base/float_format.h>
#include <kiv/json/writer.h>

namespace kiv::reqenc {

void AppendScalarJson(std::string& out, const json::Value& value) {
  if (value.IsBool()) {
    out += value.AsBool() ? "true" : "false";
  } else if (value.IsInt()) {
    out += std::to_string(value.AsInt());
  } else if (value.IsDouble()) {
    double d = value.AsDouble();
    if (std::isfinite(d)) {
      base::AppendJsonFloat(out, d);
    } else {
      // Written as a quoted string, since JSON has no literal for infinity or NaN.
      json::AppendString(out, base::FormatFloatG(d), false);
    }
  } else if (value.IsNumber()) {
    // Reached only by numbers that the integer and double tests above have turned down, so this
    // branch must stay after them.
    json::AppendUint(out, value.AsNumber().u());  // a whole number above 2^63-1
  } else if (value.IsString()) {
    json::AppendString(out, value.AsString(), false);
  } else {
    out += "null";
  }
}

namespace {

void Append(std::string& out, const json::Value& value) {
  if (value.IsList()) {
    out += '[';
    bool first = true;
    for (const json::Value& element : value.AsList()) {
      if (!first) out += ',';
      first = false;
      Append(out, element);
    }
    out += ']';
  } else if (value.IsObject()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.AsObject()) {
      if (!first) out += ',';
      first = false;
      json::AppendString(out, key, false);
      out += ':';
      Append(out, member);
    }
    out += '}';
  } else {
    AppendScalarJson(out, value);
  }
}

}  // namespace

std::string ValueToJson(const json::Value& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace kiv::reqenc
