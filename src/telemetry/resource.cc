/*
 * Assembles the attributes describing the process from fixed values and two environment variables.
 * Precedence comes purely from the order of the Put calls, as each one overwrites an earlier value
 * of the same key, so moving one changes which source wins.
 */
#include "kiv/telemetry/resource.h"

#include <string_view>

#include <kiv/telemetry/text.h>

namespace kiv::telemetry {
namespace {

// Keeps keys unique: a replaced value stays at its first position, and a new key goes to the end.
// The scan is linear.
void Put(Attributes& attrs, std::string key, std::string value) {
  for (Attribute& a : attrs) {
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  attrs.push_back(StringAttr(std::move(key), std::move(value)));
}

}  // namespace

ResourceResult NewResource(const base::Environment& env) {
  ResourceResult r;
  Put(r.attributes, "service.name", "kiv");
  std::string list = env.Value("OTEL_RESOURCE_ATTRIBUTES");
  std::string_view rest = list;
  // Entries wait here until the whole list has been read, so that a bad one at the end can still
  // void those before it: "a=1,b" yields neither.
  std::vector<std::pair<std::string, std::string>> parsed;
  bool bad = false;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view entry = TrimBlanks(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Stray commas are tolerated; an empty entry does not count as malformed.
    if (entry.empty()) continue;
    size_t eq = entry.find('=');
    std::optional<std::string> key, value;
    if (eq != std::string_view::npos) {
      key = PercentDecodeStrict(TrimBlanks(entry.substr(0, eq)));
      // Splits at the first equals sign, so "a=b=c" gives the value "b=c". An empty value is
      // accepted, an empty key is not.
      value = PercentDecodeStrict(TrimBlanks(entry.substr(eq + 1)));
    }
    if (!key || !value || key->empty()) {
      bad = true;
      continue;
    }
    parsed.emplace_back(std::move(*key), std::move(*value));
  }
  // One malformed entry spoils the list, as the variable's format defines; nothing of it is used.
  if (bad) {
    r.error =
        base::Error("the OTEL_RESOURCE_ATTRIBUTES list is malformed; its attributes are left out");
  } else {
    for (auto& [k, v] : parsed) Put(r.attributes, k, v);
  }
  // Applied even when the list was refused, and it beats a service.name from that list. An empty
  // variable counts as unset.
  if (auto name = env.Get("OTEL_SERVICE_NAME"); name && !name->empty()) {
    Put(r.attributes, "service.name", *name);
  }
  Put(r.attributes, "telemetry.sdk.language", "cpp");
  Put(r.attributes, "telemetry.sdk.name", "kiv");
  Put(r.attributes, "telemetry.sdk.version", "2.17.0");
  return r;
}

}  // namespace kiv::telemetry
