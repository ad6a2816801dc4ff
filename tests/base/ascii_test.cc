/*
 * Checks the ASCII text helpers against tables of inputs and results. One rule runs through them:
 * bytes outside ASCII are neither letters nor space, so UTF-8 text passes through unchanged.
 * Inputs are views with a length, which makes NUL an ordinary character.
 */
#include "kiv/base/ascii.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kiv::base {
namespace {

using namespace std::string_view_literals;

TEST(AsciiTest, CaseFoldingTouchesOnlyAsciiLetters) {
  struct Case {
    std::string_view in, lower, upper;
  };
  // The characters @ [ ` { sit directly beside the letter ranges and catch a bound that is off by
  // one. Rows with a NUL need the sv suffix, since a view made from a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"", "", ""},
      {"Content-TYPE", "content-type", "CONTENT-TYPE"},
      {"az@[`{AZ09", "az@[`{az09", "AZ@[`{AZ09"},
      // UTF-8 bytes and the Latin-1 range are no letters here.
      {"\xC3\x84rger \xC9", "\xC3\x84rger \xC9", "\xC3\x84RGER \xC9"},
      {"a\0B"sv, "a\0b"sv, "A\0B"sv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.lower) << c.in;
    EXPECT_EQ(AsciiUpper(c.in), c.upper) << c.in;
    EXPECT_TRUE(EqualFold(c.in, c.lower)) << c.in;
    EXPECT_TRUE(EqualFold(c.upper, c.in)) << c.in;
  }
}

TEST(AsciiTest, EqualFold) {
  struct Case {
    std::string_view a, b;
    bool want;
  };
  // '[' and '{' differ by 0x20, just as 'A' and 'a' do, and so do the last bytes of the two UTF-8
  // letters. Ignoring that bit without checking for a letter would make them equal.
  const Case cases[] = {
      {"", "", true},
      {"Latest", "lATEST", true},
      {"Content-Length", "content-LENGTH", true},
      {"Content-Length", "Content-Lengt", false},
      {"a-b", "a_b", false},
      {"latest", "latest ", false},
      {"@", "`", false},  // one apart in the table, but not a letter pair
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: no ASCII letters
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(AsciiTest, Trimming) {
  struct Case {
    std::string_view in, space, left, right;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"x", "x", "x", "x"},
      {" \ta b\r\n", "a b", "a b\r\n", " \ta b"},
      {"\v\fx\f\v", "x", "x\f\v", "\v\fx"},
      // NUL and the other controls are no space.
      {"\0 x \0"sv, "\0 x \0"sv, "\0 x \0"sv, "\0 x \0"sv},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.space);
    EXPECT_EQ(TrimLeft(c.in), c.left);
    EXPECT_EQ(TrimRight(c.in), c.right);
    EXPECT_EQ(IsAsciiBlank(c.in), c.space.empty());
  }
  // The second argument is a set of characters, and trimming stops at the first one outside it:
  // "\n" is not in the set, so the blank before "\r\n" stays as well.
  EXPECT_EQ(Trim(" \t x \r\n", " \t"), "x \r\n");
  EXPECT_EQ(Trim("//a/b//", "/"), "a/b");
  EXPECT_EQ(Trim("x", ""), "x");
  EXPECT_EQ(TrimRight(TrimLeft("\r\n x \r", " \t"), " \t\r"), "\r\n x");
  // The result is a view into the argument.
  std::string_view text = "  abc ";
  // Two blanks were skipped and nothing was copied, so the argument must outlive the result.
  EXPECT_EQ(TrimSpace(text).data(), text.data() + 2);
}

TEST(AsciiTest, CharacterClasses) {
  // Covers all 256 byte values. The negative ones matter where char is signed, as a lookup that
  // used them directly as an index would read before its table.
  for (int i = -128; i < 128; ++i) {
    const char c = static_cast<char>(i);
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    EXPECT_EQ(IsAsciiDigit(c), digit) << i;
    EXPECT_EQ(IsAsciiAlnum(c), digit || letter) << i;
    EXPECT_EQ(IsAsciiHexDigit(c), digit || hex_letter) << i;
    EXPECT_EQ(IsAsciiSpace(c), c == ' ' || (c >= '\t' && c <= '\r')) << i;
    // A negative value is the sign for "no hex digit", which keeps it apart from the digit 0.
    EXPECT_EQ(HexDigitValue(c) >= 0, IsAsciiHexDigit(c)) << i;
  }
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
}

TEST(AsciiTest, ReplaceAll) {
  struct Case {
    std::string_view text, from, to, want;
  };
  // Replaced text is not searched again: "aaaa" becomes "aa", which still contains the pattern,
  // and stays so.
  const Case cases[] = {
      {"", "a", "b", ""},        {"aaa", "a", "bb", "bbbbbb"},
      {"aaaa", "aa", "a", "aa"},  // left to right, no overlap
      {"a.b.c", ".", "", "abc"}, {"none", "x", "y", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.want) << c.text;
}

}  // namespace
}  // namespace kiv::base
