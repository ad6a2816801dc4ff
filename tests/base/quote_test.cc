/*
 * Compares three ways of putting text into messages: Quote, which decodes UTF-8 and escapes what
 * is not printable, QuoteForTimeError, which works byte by byte, and FormatList, which quotes
 * nothing.
 */
#include "kiv/base/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::base {
namespace {

TEST(QuoteTest, MatchesGoEscapes) {
  struct Case {
    // Strings rather than C pointers, because one input begins with a zero byte and needs its
    // explicit length of 4.
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xff", R"("\xff")"},                         // invalid byte
      {"a\xc3", R"("a\xc3")"},                       // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // a real U+FFFD is printable
      {"\xc2\xa0", R"("\u00a0")"},                   // no-break space is not printable
      {"\xc2\x85", R"("\u0085")"},                   // C1 control
      {"\xe2\x80\x8b", R"("\u200b")"},               // format character
      {"\xe2\x80\xa8", R"("\u2028")"},               // line separator
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // tag character (format)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is printable
      {"\xcd\xb8", R"("\u0378")"},                   // unassigned
      {"\xee\x80\x80", R"("\ue000")"},               // private use
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(QuoteTest, TimeErrorQuotingUsesBytes) {
  EXPECT_EQ(QuoteForTimeError("1d"), R"("1d")");
  EXPECT_EQ(QuoteForTimeError("a\"\\"), R"("a\"\\")");
  // Quote would keep the printable C2 B5 and write the newline as \n; here each of these bytes
  // becomes its own \x escape.
  EXPECT_EQ(QuoteForTimeError("\xc2\xb5x\n"), R"("\xc2\xb5x\x0a")");
  EXPECT_EQ(QuoteForTimeError("\xff"), R"("\xff")");
}

TEST(FormatListTest, SpaceSeparatedInBrackets) {
  EXPECT_EQ(FormatList(std::vector<std::string>{}), "[]");
  EXPECT_EQ(FormatList(std::vector<std::string>{"a"}), "[a]");
  // The empty last element shows only as the space before the bracket, and "b c" looks like two
  // elements.
  EXPECT_EQ(FormatList(std::vector<std::string>{"a", "b c", ""}), "[a b c ]");
  std::vector<std::string_view> views = {"x", "y"};
  EXPECT_EQ(FormatList(views), "[x y]");
}

}  // namespace
}  // namespace kiv::base
