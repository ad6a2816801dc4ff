/*
 * Checks how two texts are compared word by word and how the result is shortened for display.
 * DiffWords cuts both texts into words and the separators between them and returns runs that are
 * equal, deleted or inserted, or no value when there are too many tokens. ElideContext then
 * replaces the middle of long equal runs with a label.
 */
#include "apply/word_diff.h"

#include <gtest/gtest.h>

namespace kiv::apply {
namespace {

using R = std::vector<WordRun>;
constexpr WordOp E = WordOp::kEqual, D = WordOp::kDelete, I = WordOp::kInsert;

// Words(3) is "w0 w1 w2": n words and n - 1 blanks, so 2n - 1 tokens.
std::string Words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
  return s;
}

TEST(WordDiffTest, Runs) {
  struct Case {
    std::string before, after;
    R want;
  };
  // In the second row both texts have blanks in the same places, yet these do not split the change
  // into single words.
  const Case cases[] = {
      {"the quick fox", "the slow fox", R{{E, "the "}, {D, "quick"}, {I, "slow"}, {E, " fox"}}},
      {"a b c", "x y z", R{{D, "a b c"}, {I, "x y z"}}},
      {"", "", R{}},
      {"", "new text", R{{I, "new text"}}},
      {"a, b", "a, b", R{{E, "a, b"}}},
  };
  for (const Case& c : cases) {
    auto got = DiffWords(c.before, c.after);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.before << " -> " << c.after;
  }
  EXPECT_EQ(SplitWords("a, b"), (std::vector<std::string_view>{"a", ", ", "b"}));
}

// Equal and deleted runs spell the old text, equal and inserted ones the new text, whichever
// alignment is chosen.
TEST(WordDiffTest, RunsJoinBackToBothTexts) {
  std::string before = "Answer in English.\nBe brief, and cite sources.";
  std::string after = "Answer in French.\n\nBe brief and cite two sources!";
  auto runs = DiffWords(before, after);
  ASSERT_TRUE(runs.has_value());
  std::string b, a;
  for (const WordRun& r : *runs) {
    if (r.op != WordOp::kInsert) b += r.text;
    if (r.op != WordOp::kDelete) a += r.text;
  }
  EXPECT_EQ(b, before);
  EXPECT_EQ(a, after);
}

TEST(WordDiffTest, GivesUpPastTheTableLimit) {
  // n words with a blank after each: 2n tokens.
  EXPECT_FALSE(DiffWords(Words(1000) + " ", Words(1000) + " ").has_value());  // 2000 each
  // The "x" lengthens the last word and adds no token.
  EXPECT_TRUE(DiffWords(Words(1000), Words(1000) + "x").has_value());         // 1999 each
}

TEST(WordDiffTest, ElidesLongUnchangedRuns) {
  auto label = [](int n) { return "…" + std::to_string(n) + " words…"; };
  auto middle = [&](int words) {
    R runs{{D, "x"}, {E, " " + Words(words) + " "}, {I, "y"}};
    return ElideContext(runs, 8, label)[1].text;
  };
  // Between two changes eight words stay on each side: 30 - 16 = 14 are elided. With 18 words just
  // two would go, so the run is left whole, and 19 is the first length that is cut.
  EXPECT_EQ(middle(30), " w0 w1 w2 w3 w4 w5 w6 w7 …14 words… w22 w23 w24 w25 w26 w27 w28 w29 ");
  EXPECT_EQ(middle(18), " " + Words(18) + " ");
  EXPECT_EQ(middle(19), " w0 w1 w2 w3 w4 w5 w6 w7 …3 words… w11 w12 w13 w14 w15 w16 w17 w18 ");

  // A run at either end keeps eight words only on the side next to the change: 11 - 8 = 3.
  R first{{E, Words(11) + " "}, {D, "x"}};
  EXPECT_EQ(ElideContext(first, 8, label)[0].text, "…3 words… w3 w4 w5 w6 w7 w8 w9 w10 ");
  R last{{D, "x"}, {E, " " + Words(11)}};
  EXPECT_EQ(ElideContext(last, 8, label)[1].text, " w0 w1 w2 w3 w4 w5 w6 w7 …3 words…");
}

}  // namespace
}  // namespace kiv::apply
