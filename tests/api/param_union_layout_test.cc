// Request unions hold their set member on the heap: every union stays small however many
// variants it has, and a copy of a union owns a copy of its member.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>

#include <kiv/api/messages_block_params.h>

#include "tests/param_union_sizes.h"

namespace kiv::api {
namespace {

// A list of a thousand content blocks should cost about a thousand small values, not a thousand
// times every alternative.
constexpr size_t kMaxUnionSize = 512;

TEST(ParamUnionLayoutTest, EveryUnionIsSmall) {
  ASSERT_GT(std::size(kParamUnionSizes), 100u);
  bool saw_tool_union = false;
  for (const ParamUnionSize& u : kParamUnionSizes) {
    EXPECT_LE(u.size, kMaxUnionSize) << u.name;
    saw_tool_union = saw_tool_union || u.name == "ToolUnionParam";
  }
  EXPECT_TRUE(saw_tool_union);
}

TEST(ParamUnionLayoutTest, ACopyOwnsItsMember) {
  ContentBlockParamUnion original;
  original.of_text.emplace().text = "first";
  ContentBlockParamUnion copy = original;
  copy.of_text->text = "changed";
  EXPECT_EQ(original.of_text->text, "first");
  EXPECT_NE(original, copy);

  ContentBlockParamUnion assigned;
  assigned.of_image.emplace();
  assigned = original;
  EXPECT_FALSE(assigned.of_image.has_value());
  EXPECT_EQ(assigned, original);
  assigned.of_text->text = "again";
  EXPECT_EQ(original.of_text->text, "first");

  ContentBlockParamUnion moved = std::move(copy);
  EXPECT_EQ(moved.of_text->text, "changed");
}

}  // namespace
}  // namespace kiv::api
