/*
 * Reduces a JSON value to one table cell by testing its kind, after a missing value and raw mode
 * have been dealt with. Only FormatValue escapes the result; CellText and the helpers below it can
 * return control characters, so text bound for the terminal should come from FormatValue.
 */
#include "cli/explore/cells.h"

#include <fmt/format.h>

#include "cli/output/json_layout.h"
#include "term/safe_text.h"
#include "term/width.h"

namespace kiv::cli::explore {
namespace {

constexpr int kObjectStringCells = 24;

}  // namespace

std::string FormatValue(json::View value, bool raw) { return term::Escape(CellText(value, raw)); }

std::string CellText(json::View value, bool raw) {
  if (!value.exists()) return "";
  if (raw) return output::CompactJSON(value.RawJSON());
  if (value.IsObject()) return FormatObject(value);
  if (value.IsArray()) return FormatArray(value);
  if (value.IsString()) return value.String();
  return std::string(value.RawJSON());
}

std::string FormatObject(json::View value) {
  std::string out = "{";
  bool first = true;
  for (json::View member : value) {
    if (!first) out += ", ";
    first = false;
    // Goes one level deep only: {"a":{"b":1},"c":2} becomes {a:{…}, c:2}.
    out += FormatObjectKey(member.key(), member);
  }
  out += "}";
  return out;
}

std::string FormatObjectKey(std::string_view name, json::View value) {
  if (value.IsObject()) return fmt::format("{}:{{…}}", name);
  if (value.IsArray()) return fmt::format("{}:[…]", name);
  if (!value.IsString()) return fmt::format("{}:{}", name, value.RawJSON());
  std::string text = value.String();
  if (term::DisplayWidth(text) <= kObjectStringCells) return fmt::format("{}:\"{}\"", name, text);
  // The ellipsis comes on top of the limit: 30 ASCII letters show as 24 and the mark, while
  // exactly 24 are shown whole.
  return fmt::format("{}:\"{}…\"", name, term::CutToCells(text, kObjectStringCells));
}

std::string FormatArray(json::View value) {
  size_t n = value.size();
  if (n == 0) return "[]";
  if (n == 1) return "[...1 item...]";
  return fmt::format("[...{} items...]", n);
}

}  // namespace kiv::cli::explore
