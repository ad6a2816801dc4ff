// The declaration reader on any file: the markdown split into frontmatter and body, and the
// YAML reader of frontmatter and data files. What reads must be a mapping that encodes in the
// canonical form (unless it holds NaN or an infinity); the body of a split is the text's tail.
// Run with a memory limit, so that alias expansion without bound shows as a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/json/value.h>

#include "apply/canonical.h"
#include "apply/frontmatter.h"
#include "apply/yaml_reader.h"
#include "fuzz/fuzz_util.h"

namespace {

bool HasNonFinite(const kiv::json::Value& v) {
  if (v.IsNumber()) {
    const kiv::json::Number& n = v.AsNumber();
    return n.form() == kiv::json::Number::Form::kDouble && !std::isfinite(n.d());
  }
  if (v.IsList()) {
    for (const kiv::json::Value& item : v.AsList()) {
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

void ReadFields(std::string_view text) {
  auto fields = kiv::apply::ParseYAMLMap(text, "./a.yaml");
  if (!fields) return;
  kiv::json::Value value(std::move(*fields));
  kiv::fuzz::Check(kiv::apply::CanonicalJSON(value).has_value() || HasNonFinite(value),
                   "a declaration does not encode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kiv::fuzz::RunOnSmallStack([&] {
    ReadFields(text);
    auto split = kiv::apply::SplitFrontmatter(text);
    if (!split) return;
    kiv::fuzz::Check(text.ends_with(split->body), "the body is not the text's tail");
    kiv::fuzz::Check(split->frontmatter.size() + split->body.size() <= text.size(),
                     "the split holds more than the text");
    ReadFields(split->frontmatter);
  });
  return 0;
}
