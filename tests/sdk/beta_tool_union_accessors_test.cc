// The field accessors of the beta request tool unions answer from the set member, except that
// GetInputExamples gives an empty list for the BM25 tool search, although its record holds
// examples.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <kiv/api/params_beta_tools.h>

namespace {

template <class Union>
void CheckInputExamples() {
  std::vector<std::map<std::string, kiv::json::RawValue>> examples = {
      {{"q", kiv::json::RawValue{"1"}}}};

  Union bash;
  bash.of_bash_tool20241022.emplace().input_examples = examples;
  EXPECT_EQ(bash.GetInputExamples(), examples);
  EXPECT_EQ(&bash.GetInputExamples(), &*bash.of_bash_tool20241022->input_examples);

  Union bm25;
  bm25.of_tool_search_tool_bm25_20251119.emplace().input_examples = examples;
  EXPECT_TRUE(bm25.GetInputExamples().empty());
}

TEST(BetaToolUnionAccessorsTest, InputExamplesPassTheBm25SearchOver) {
  CheckInputExamples<kiv::api::BetaToolUnionParam>();
  CheckInputExamples<kiv::api::BetaMessageCountTokensParamsToolUnion>();
}

}  // namespace
