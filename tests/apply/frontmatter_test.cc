/*
 * Checks two readers of the block between "---" lines at the head of a markdown file, and the size
 * texts used for people. SplitFrontmatter is lenient: it skips a byte-order mark and blank lines,
 * and hands back a text without frontmatter as plain body. SkillFrontmatter is strict, because the
 * API reads skill manifests itself, and turns what the other tolerates into errors.
 */
#include "apply/frontmatter.h"

#include <gtest/gtest.h>

#include "apply/skill_dir.h"

namespace kiv::apply {
namespace {

TEST(FrontmatterTest, Splits) {
  struct Case {
    std::string text;
    bool has;
    std::string frontmatter, body;
  };
  // A fence is exactly three dashes, give or take spaces around a closing one: "----" and "--- x"
  // open nothing, and then the body is the input unchanged.
  const Case cases[] = {
      {"\xEF\xBB\xBF\n  \n---\nname: a\n---\nbody\n", true, "name: a\n", "body\n"},
      {"---", false, "", "---"},
      {"---\n---\ntext", true, "", "text"},
      {"----\nname: a\n----\n", false, "", "----\nname: a\n----\n"},
      {"--- x\n---\n", false, "", "--- x\n---\n"},
      {"---\r\nname: a\r\n ---  \r\n", true, "name: a\r\n", ""},
      {"# Title\n", false, "", "# Title\n"},
  };
  for (const Case& c : cases) {
    auto got = SplitFrontmatter(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->has_frontmatter, c.has) << c.text;
    EXPECT_EQ(got->frontmatter, c.frontmatter) << c.text;
    EXPECT_EQ(got->body, c.body) << c.text;
  }
  auto open = SplitFrontmatter("---\nname: a\n");
  // Once opened, a block that never closes is an error and is not treated as body.
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error().message(), "frontmatter opened with \"---\" but never closed");
}

TEST(FrontmatterTest, SkillManifests) {
  // The byte after the opening dashes starts the text, so a CR LF opening leaves a line feed.
  EXPECT_EQ(*SkillFrontmatter("\n\n---\r\nname: a\r\n---\r\nbody"), "\nname: a\n");
  struct Case {
    std::string text, error;
  };
  const Case bad[] = {
      {"\xEF\xBB\xBF---\nname: a\n---\n",
       "starts with a byte-order mark, which hides its frontmatter from the API; save it as "
       "UTF-8 without a BOM"},
      {"# no\n", "has no frontmatter: it must open with a line of exactly \"---\""},
      {"---\nname: a\n--- \n",
       "frontmatter is never closed: it needs a line of exactly \"---\", with no trailing spaces "
       "and a newline after it"},
      {"---\n---\n", "frontmatter is empty; it must at least declare `name`"},
      {"---\n\n---\n", "frontmatter is empty; it must at least declare `name`"},
  };
  for (const Case& c : bad) {
    auto got = SkillFrontmatter(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
  // 256,000 bytes from the first dash up to the closing line feed pass; one more fails.
  std::string fill(256000 - 4, 'x');
  EXPECT_TRUE(SkillFrontmatter("---\n" + fill + "\n---\n").has_value());
  // The added x makes 4 + 1 + 255996 = 256001 bytes before the line feed, one over the limit.
  auto over = SkillFrontmatter("---\nx" + fill + "\n---\n");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "frontmatter is longer than the 256000 bytes the API reads");
}

TEST(FrontmatterTest, HumanSizes) {
  // Bytes are shown below 1024; 1536 is 1.5 times 1024, and 16777217, one byte over 16 MiB, rounds
  // to 16.0.
  EXPECT_EQ(HumanSize(1023), "1023 B");
  EXPECT_EQ(HumanSize(1536), "1.5 KiB");
  EXPECT_EQ(HumanSize(16777217), "16.0 MiB");
}

}  // namespace
}  // namespace kiv::apply
