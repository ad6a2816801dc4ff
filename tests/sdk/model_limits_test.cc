/*
 * Checks the per-model cap on tokens for non-streaming calls, first by direct lookup and then
 * through CalculateNonStreamingTimeout, which refuses a request above the cap unless the caller
 * has set a time-out.
 */
#include "kiv/sdk/model_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk {
namespace {

TEST(NonStreamingMaxTokensTest, ExactIdentifiersOnly) {
  ASSERT_EQ(NonStreamingMaxTokensTable().size(), 7u);
  for (const ModelTokenEntry& entry : NonStreamingMaxTokensTable()) {
    EXPECT_EQ(NonStreamingMaxTokens(entry.model), 8192) << entry.model;
    EXPECT_TRUE(entry.model.find("vorune") != std::string_view::npos) << entry.model;
  }
  // Near misses in case, trailing space, missing suffix or date: lookup must neither normalise a
  // name nor match a prefix.
  for (std::string_view other : {"VORUNE-LUMEN-4-0", "vorune-lumen-4-0 ", "vorune-lumen-4",
                                 "vorune-lumen-4-1-20250805", "", "m"}) {
    EXPECT_FALSE(NonStreamingMaxTokens(other)) << other;
  }
}

TEST(NonStreamingMaxTokensTest, TheTimeOutRuleReadsIt) {
  const std::string model = "vorune-lumen-4-20250514";
  // The cap is inclusive: 8192 tokens get the ten-minute time-out, and 8193 is refused.
  EXPECT_EQ(CalculateNonStreamingTimeout(8192, model, {}).value(), std::chrono::minutes(10));
  auto refused = CalculateNonStreamingTimeout(8193, model, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "streaming is required for operations that may take longer than 10 minutes");
  // A model without an entry only has the general estimate.
  EXPECT_TRUE(CalculateNonStreamingTimeout(8193, "vorune-lumen-4-21", {}));
  // A time-out of the caller's is used unchanged and the table is not consulted.
  RequestOptions options{option::WithRequestTimeout(std::chrono::seconds(30))};
  // 9000 is above the cap of 8192, yet the call succeeds with the caller's 30 seconds.
  EXPECT_EQ(CalculateNonStreamingTimeout(9000, model, options).value(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace kiv::sdk
