#include "kiv/json/packed_keys.h"

#include <kiv/json/packed_layout.h>

namespace kiv::json {
namespace {

// A few keys are compared one by one, then through a set.
constexpr size_t kFewKeys = 8;

std::string_view KeyAt(const std::string& bytes, uint32_t at) {
  return packed_layout::Reader{bytes, at}.Text();
}

}  // namespace

bool PackedKeys::Contains(const std::string& bytes, std::string_view key) const {
  if (!set_.empty()) return set_.contains(std::string(key));
  for (uint32_t at : few_) {
    if (KeyAt(bytes, at) == key) return true;
  }
  return false;
}

void PackedKeys::Add(const std::string& bytes, uint32_t at, std::string_view key) {
  if (set_.empty() && few_.size() < kFewKeys) {
    few_.push_back(at);
    return;
  }
  if (set_.empty()) {
    for (uint32_t earlier : few_) set_.emplace(KeyAt(bytes, earlier));
    few_.clear();
  }
  set_.emplace(key);
}

}  // namespace kiv::json
