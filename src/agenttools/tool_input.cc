#include "kiv/agenttools/tool_input.h"

#include <kiv/base/quote.h>
#include <kiv/json/param_decode.h>
#include <kiv/json/scanner.h>

namespace kiv::agenttools {
namespace {

base::Error WrongKind(json::View v, std::string_view key, std::string_view want) {
  return base::Error("cannot read a JSON " + std::string(json::KindName(v)) + " into the " +
                     std::string(want) + " member " + base::Quote(key));
}

}  // namespace

base::Result<ToolInput> ToolInput::Parse(std::string_view raw) {
  KIV_RETURN_IF_ERROR(json::Validate(raw));
  json::Document doc = json::Document::Parse(std::string(raw));
  json::View root = doc.root();
  if (!root.IsObject() && !root.IsNull()) {
    return base::Fail("cannot read a JSON " + std::string(json::KindName(root)) +
                      " into the tool's input object");
  }
  return ToolInput(std::move(doc));
}

json::View ToolInput::Member(std::string_view key) const {
  json::View v = doc_.root().Get(key);
  if (!v.exists() || v.IsNull()) return json::View();
  return v;
}

base::Status ToolInput::Read(std::string_view key, std::string* out) const {
  json::View v = Member(key);
  if (!v.exists()) return {};
  if (!v.IsString()) return base::Fail(WrongKind(v, key, "text"));
  *out = v.String();
  return {};
}

base::Status ToolInput::Read(std::string_view key, bool* out) const {
  json::View v = Member(key);
  if (!v.exists()) return {};
  if (!v.IsBool()) return base::Fail(WrongKind(v, key, "boolean"));
  *out = *v.Bool();
  return {};
}

base::Status ToolInput::Read(std::string_view key, int64_t* out) const {
  json::View v = Member(key);
  if (!v.exists()) return {};
  std::optional<int64_t> n = v.IsNumber() ? v.Int() : std::nullopt;
  if (!n) {
    if (v.IsNumber()) {
      return base::Fail("cannot read the number " + std::string(v.RawJSON()) +
                        " into the integer member " + base::Quote(key));
    }
    return base::Fail(WrongKind(v, key, "integer"));
  }
  *out = *n;
  return {};
}

base::Status ToolInput::Read(std::string_view key, std::vector<int64_t>* out) const {
  json::View v = Member(key);
  if (!v.exists()) return {};
  if (!v.IsArray()) return base::Fail(WrongKind(v, key, "integer list"));
  out->clear();
  for (json::View item : v) {
    std::optional<int64_t> n = item.IsNumber() ? item.Int() : std::nullopt;
    if (!n) return base::Fail(WrongKind(item, key, "integer list"));
    out->push_back(*n);
  }
  return {};
}

}  // namespace kiv::agenttools
