// The YAML reader of flag values on any text, for each shape a flag may ask for. What decodes
// must encode as a request body (unless it holds NaN or an infinity) and print in the one-line
// flow form of error texts; read as a document, which packs its collections, it must be the
// same value. Run with a memory limit, so that alias expansion without bound
// shows as a finding, and a longer time-out per input: a chain of aliases just under the
// expansion limit is read in a quarter of a second, but in some twenty seconds instrumented.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/json/value.h>

#include "cli/requestflag/yaml_value.h"
#include "fuzz/fuzz_util.h"

namespace {

using kiv::json::Value;
using kiv::requestflag::YamlTarget;

bool HasNonFinite(const Value& v) {
  if (v.IsDouble()) return !std::isfinite(v.AsDouble());
  if (v.IsList()) {
    for (const Value& item : v.AsList()) {
      if (HasNonFinite(item)) return true;
    }
  }
  if (v.IsObject()) {
    for (const auto& [key, item] : v.AsObject()) {
      if (HasNonFinite(item)) return true;
    }
  }
  return false;
}

void DecodeAs(std::string_view text, YamlTarget target) {
  kiv::base::Result<Value> value = kiv::requestflag::DecodeYaml(text, target);
  if (!value) return;
  kiv::base::Result<std::string> body = kiv::json::ToJson(*value);
  kiv::fuzz::Check(body.has_value() || HasNonFinite(*value), "a decoded value does not encode");
  (void)kiv::requestflag::ToYamlFlow(*value);
}

// A document (piped data) reads as a flag value does, but for a UTF-16 or UTF-32 text, which
// only a document may be.
void DocumentAlike(std::string_view text) {
  kiv::base::Result<Value> flag = kiv::requestflag::DecodeYaml(text, YamlTarget::kAny);
  kiv::base::Result<Value> document =
      kiv::requestflag::DecodeYaml(text, YamlTarget::kAny, kiv::requestflag::YamlSource::kDocument);
  if (!flag || !document) return;
  kiv::base::Result<std::string> a = kiv::json::ToJson(*flag);
  kiv::base::Result<std::string> b = kiv::json::ToJson(*document);
  kiv::fuzz::Check(a.has_value() == b.has_value(),
                   "a document encodes otherwise than a flag value");
  if (!a) return;  // NaN, which equals nothing
  kiv::fuzz::Check(*a == *b && *flag == *document, "a document reads otherwise than a flag value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kiv::fuzz::RunOnSmallStack([&] {
    for (YamlTarget target : {YamlTarget::kAny, YamlTarget::kObject, YamlTarget::kObjectList,
                              YamlTarget::kTextList, YamlTarget::kAnyList}) {
      DecodeAs(text, target);
    }
    DocumentAlike(text);
  });
  return 0;
}
