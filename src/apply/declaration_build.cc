/*
 * Turns a parsed candidate into the JSON object of its resource, or into an error that starts with
 * the file's path. ProseBuilder returns a closure that holds its field name and setter and works
 * on whichever candidate it is given. BuildVault mostly checks and fills nothing in. Its key test,
 * UnknownVaultKeys, is shared with FirstPartySchema::Classify, so a change to the permitted keys
 * also changes which scanned files count as vaults.
 */
#include "apply/declaration_build.h"

#include <algorithm>

#include <kiv/base/ascii.h>

#include "apply/kinds.h"

namespace kiv::apply {

void SetInitialEvents(Object& fields, const std::string& text) {
  Object block{{"type", Value("text")}, {"text", Value(text)}};
  Object event{{"type", Value("user.message")}, {"content", Value(List{Value(std::move(block))})}};
  fields["initial_events"] = Value(List{Value(std::move(event))});
}

std::function<base::Result<Object>(Candidate&)> ProseBuilder(std::string field, ProseSetter set) {
  return [field = std::move(field), set = std::move(set)](Candidate& c) -> base::Result<Object> {
    // The members are moved out of the candidate, so nothing may rely on the contents of c.fields
    // once the builder has run; BuildVault copies them instead.
    Object fields = c.fields ? std::move(*c.fields) : Object{};
    std::string text(base::TrimSpace(c.prose));
    if (!text.empty()) {
      if (fields.contains(field)) {
        return base::Fail(c.path + ": has a markdown body and also sets `" + field +
                          "`, which is what the body becomes in a .md file; keep one");
      }
      if (set) {
        set(fields, text);
      } else {
        fields[field] = Value(std::move(text));
      }
    }
    // A `name` in the file wins, even an empty one. Only a missing one is filled, from c.name,
    // which Classify may have taken from the file name.
    if (!fields.contains("name")) fields["name"] = Value(c.name);
    return fields;
  };
}

std::vector<std::string> UnknownVaultKeys(const Candidate& c) {
  std::vector<std::string> out;
  auto allowed = [](const std::string& k) {
    return k == "display_name" || k == "metadata" || k == "$schema" || k == "$comment";
  };
  for (const std::string& k : c.annotations) {
    if (!allowed(k)) out.push_back(k);
  }
  if (c.fields) {
    for (const auto& [k, v] : *c.fields) {
      if (!allowed(k)) out.push_back(k);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<Object> BuildVault(Candidate& c) {
  Object fields = c.fields ? *c.fields : Object{};
  if (!base::TrimSpace(c.prose).empty()) {
    return base::Fail(c.path +
                      ": a vault has no field a markdown body could become; keep only the "
                      "frontmatter, or write it as YAML");
  }
  // Tested before the general key check, which would refuse `name` too, so that the message can
  // point to `display_name`.
  if (fields.contains("name")) {
    return base::Fail(c.path + ": a vault is named by `display_name`, not `name`");
  }
  std::vector<std::string> unknown = UnknownVaultKeys(c);
  if (!unknown.empty()) {
    std::string joined;
    for (const std::string& k : unknown) joined += (joined.empty() ? "" : "`, `") + k;
    return base::Fail(c.path + ": a vault takes only `display_name` and `metadata`, not `" +
                      joined + "`");
  }
  const Value* display = fields.contains("display_name") ? &fields.at("display_name") : nullptr;
  if (display == nullptr || !display->IsString() || base::TrimSpace(display->AsString()).empty()) {
    return base::Fail(c.path + ": a vault must set `display_name` to a string");
  }
  if (auto it = fields.find("metadata"); it != fields.end()) {
    if (!it->second.IsObject()) {
      return base::Fail(c.path + ": a vault's `metadata` must be a map of strings");
    }
    // Every offending key is gathered before failing: `a: 1` with `b: true` reports both a and b,
    // without their values.
    std::string bad;
    for (const auto& [k, v] : it->second.AsObject()) {
      if (!v.IsString()) bad += (bad.empty() ? "`" : ", `") + k + "`";
    }
    if (!bad.empty()) {
      return base::Fail(c.path + ": a vault's `metadata` values must be strings, unlike " + bad);
    }
  }
  return fields;
}

}  // namespace kiv::apply
