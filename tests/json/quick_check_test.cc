/*
 * Compares QuickValid and Validate with a plain Scanner run over short valid and broken texts, so
 * the expected verdict is computed and not written by hand. All three must agree on shallow input.
 * On deep nesting QuickValid may refuse a text that Validate accepts.
 */
#include "kiv/json/quick_check.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/json/scanner.h>

namespace kiv::json {
namespace {

// The Scanner alone, byte by byte: the reference the quick check must never accept beyond.
bool ScannerAccepts(std::string_view src) {
  Scanner scan;
  for (char c : src) {
    scan.CountByte();
    // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
    if (scan.Step(static_cast<uint8_t>(c)) == Scan::kError) return false;
  }
  // Catches text that stops too early, such as an unclosed [1, in which no single byte was wrong.
  return scan.Eof() != Scan::kError;
}

TEST(QuickValid, AgreesWithTheScanner) {
  const std::string cases[] = {
      // accepted
      R"({"a": [1, 2.5e-3, true, false, null, "x\u00e9\n"]})",
      " 0 ",
      "-0",
      "1E+2",
      "0.5e-7",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
      "[]",
      "{}",
      " [ ] ",
      "[[[]]]",
      "\"\x7f\xff\xc3\xa9\"",
      "{\"a\":{\"b\":[{}]}}",
      "\t\r\n1\t\r\n",
      "[1,\"a\",{\"k\":null}]",
      // refused
      "",
      "   ",
      "[1,",
      "x",
      "{}x",
      "tru",
      "truex",
      "nul",
      "01",
      "-",
      "1.",
      "1.e2",
      "1e",
      "1e+",
      ".5",
      "+1",
      "[1,]",
      "{\"a\":1,}",
      "{,}",
      "[,1]",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":}",
      "\"abc",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"\\u123\"",
      "\"a\nb\"",
      "\"\x01\"",
      "[1 2]",
      "{\"a\":1",
      "1 2",
      "[}",
      "{]",
      "\v1",
      "\"\\",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(internal::QuickValid(text), ScannerAccepts(text)) << text;
    EXPECT_EQ(Validate(text).has_value(), ScannerAccepts(text)) << text;
  }
}

TEST(QuickValid, LeavesDeepNestingToTheScanner) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  EXPECT_FALSE(internal::QuickValid(deep));
  EXPECT_TRUE(Validate(deep));
  // 2000 levels are too many for QuickValid but not for Validate, while 10001 go past the limit of
  // Validate too.
  const std::string too_deep = std::string(10001, '[') + std::string(10001, ']');
  base::Status s = Validate(too_deep);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace kiv::json
