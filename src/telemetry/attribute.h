// One span attribute: a key and a typed value, as the exported protocol carries them.
#ifndef KIV_TELEMETRY_ATTRIBUTE_H_
#define KIV_TELEMETRY_ATTRIBUTE_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kiv::telemetry {

using AttributeValue = std::variant<std::string, bool, int64_t, double, std::vector<std::string>,
                                    std::vector<int64_t>, std::vector<double>, std::vector<bool>>;

struct Attribute {
  std::string key;
  AttributeValue value;
};

using Attributes = std::vector<Attribute>;

inline Attribute StringAttr(std::string key, std::string value) {
  return Attribute{std::move(key), std::move(value)};
}
inline Attribute IntAttr(std::string key, int64_t value) {
  return Attribute{std::move(key), value};
}
inline Attribute BoolAttr(std::string key, bool value) { return Attribute{std::move(key), value}; }
inline Attribute DoubleAttr(std::string key, double value) {
  return Attribute{std::move(key), value};
}

// The first attribute under `key`, or null.
inline const Attribute* FindAttribute(const Attributes& attrs, std::string_view key) {
  for (const Attribute& a : attrs) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_ATTRIBUTE_H_
