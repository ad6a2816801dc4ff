/*
 * Renders a flag value as compact JSON by walking the tree depth first and appending to one shared
 * string. The first number that cannot be written stops the walk at every level, and ToJson then
 * returns the error and drops the partial text.
 */
#include "cli/requestflag/value.h"

#include "json/writer.h"

namespace requestflag {
namespace {

base::Status AppendJson(std::string& out, const Value& v, bool escape_html) {
  const auto& st = v.storage();
  // The case numbers are positions in Value::Storage, from 0 for none to 7 for Object, so
  // reordering that variant means renumbering here.
  switch (st.index()) {
    case 0:
    case 1:
      out += "null";
      return {};
    case 2:
      out += v.AsBool() ? "true" : "false";
      return {};
    case 3:
      out += std::to_string(v.AsInt());
      return {};
    case 4: {
      return json::AppendFloat64(out, v.AsDouble());
    }
    case 5:
      json::AppendString(out, v.AsString(), escape_html);
      return {};
    case 6: {
      out += '[';
      bool first = true;
      for (const Value& item : v.AsList()) {
        if (!first) out += ',';
        first = false;
        if (auto s = AppendJson(out, item, escape_html); !s) return s;
      }
      out += ']';
      return {};
    }
    default: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.AsObject()) {
        if (!first) out += ',';
        first = false;
        json::AppendString(out, key, escape_html);
        out += ':';
        if (auto s = AppendJson(out, item, escape_html); !s) return s;
      }
      out += '}';
      return {};
    }
  }
}

}  // namespace

base::Result<std::string> ToJson(const Value& value, bool escape_html) {
  std::string out;
  if (auto s = AppendJson(out, value, escape_html); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace requestflag
