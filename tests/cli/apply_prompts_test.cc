// What an answer to apply's question whether to apply the plan means.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cli/apply/prompts.h"

namespace kiv::cli::apply_cmd {
namespace {

TEST(ApplyAnswerTest, OnlyYesAppliesAndDetailsToggleOnlyWhenThereAreSome) {
  struct Case {
    std::optional<std::string> line;
    bool has_details;
    ApplyAnswer want;
  } cases[] = {
      {"y", true, ApplyAnswer::kYes},
      {" YES\r", false, ApplyAnswer::kYes},
      {"d", true, ApplyAnswer::kToggleDetails},
      {"\tDetails ", true, ApplyAnswer::kToggleDetails},
      // A plan of destroys without reasons has nothing to open: "d" declines it.
      {"d", false, ApplyAnswer::kNo},
      {"", true, ApplyAnswer::kNo},
      {std::nullopt, true, ApplyAnswer::kNo},
      {"yes please", true, ApplyAnswer::kNo},
      {"n", true, ApplyAnswer::kNo},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyAnswerOf(c.line, c.has_details), c.want)
        << c.line.value_or("<end of input>") << " details=" << c.has_details;
  }
}

}  // namespace
}  // namespace kiv::cli::apply_cmd
