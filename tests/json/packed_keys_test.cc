#include "kiv/json/packed_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv/json/packed_layout.h"

namespace {

// Keys stay found as the table grows past its first sizes, the empty key among them, and keys
// never added stay apart however alike.
TEST(PackedKeys, FindsEveryKeyAddedAndNoOther) {
  std::string bytes;
  kiv::json::PackedKeys keys;
  const int count = 5000;
  for (int i = 0; i < count; ++i) {
    std::string key = i == 0 ? "" : "k" + std::to_string(i);
    ASSERT_FALSE(keys.Contains(bytes, key)) << key;
    auto at = static_cast<uint32_t>(bytes.size());
    kiv::json::packed_layout::PutKey(bytes, key);
    keys.Add(bytes, at, key);
  }
  for (int i = 0; i < count; ++i) {
    std::string key = i == 0 ? "" : "k" + std::to_string(i);
    EXPECT_TRUE(keys.Contains(bytes, key)) << key;
    EXPECT_FALSE(keys.Contains(bytes, key + "x")) << key;
  }
}

}  // namespace
