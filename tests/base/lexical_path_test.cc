/*
 * Drives the path functions with tables of texts; the expected results follow from the text alone,
 * so the paths need not exist. Clean's rules come first, because the results of Join, Dir and Rel
 * below are expected in cleaned form too.
 */
#include "kiv/base/lexical_path.h"

#include <gtest/gtest.h>

namespace kiv::base::path {
namespace {

struct Pair {
  const char* in;
  const char* want;
};

TEST(GoPathTest, Clean) {
  // A ".." removes the name before it, vanishes at the root, and stays when a relative path has no
  // name left. In "a/b/../../../c" two of them use up b and a and the third remains: "../c". Names
  // that only start with dots, such as "..a" and "...", are ordinary.
  const Pair cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"a/./b", "a/b"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/abc/../../x", "/x"},
      {"a/b/../../../c", "../c"},
      {"./a/", "a"},
      {"..a/b", "..a/b"},
      {"a/.../b", "a/.../b"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
  };
  for (const Pair& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

TEST(GoPathTest, Join) {
  // With nothing but empty elements the result is empty, not the "." that Clean gives for an empty
  // text.
  EXPECT_EQ(Join({}), "");
  EXPECT_EQ(Join({"", ""}), "");
  EXPECT_EQ(Join({"a", "b"}), "a/b");
  EXPECT_EQ(Join({"a", "", "b"}), "a/b");
  EXPECT_EQ(Join({"", "b"}), "b");
  EXPECT_EQ(Join({"/", "a"}), "/a");
  EXPECT_EQ(Join({"a/", "/b/"}), "a/b");
  // Joined to "a/../../b" first and cleaned afterwards, so the ".." can climb out of the first
  // element.
  EXPECT_EQ(Join({"a", "../../b"}), "../b");
  EXPECT_EQ(Join({"/home/u", ".config", "kiv"}), "/home/u/.config/kiv");
}

TEST(GoPathTest, BaseDirExt) {
  // Trailing slashes are dropped before the last name is taken, so "a/b/" gives "b".
  const Pair bases[] = {{"", "."},    {"/", "/"},    {"///", "/"},         {"a", "a"},
                        {"a/b", "b"}, {"a/b/", "b"}, {"/a/b.txt", "b.txt"}};
  for (const Pair& c : bases) EXPECT_EQ(Base(c.in), c.want) << c.in;
  // Dir keeps what stands before the last slash and cleans it, so a trailing slash counts: "a/b/"
  // gives "a/b", not "a".
  const Pair dirs[] = {{"", "."},       {"a", "."},      {"/a", "/"},         {"a/b", "a"},
                       {"a/b/", "a/b"}, {"/a//b", "/a"}, {"./a/../b/c", "b"}, {"/", "/"}};
  for (const Pair& c : dirs) EXPECT_EQ(Dir(c.in), c.want) << c.in;
  // The extension starts at the last dot of the last element: the dot in "a.d/b" does not count,
  // and ".bashrc" is all extension.
  const Pair exts[] = {{"a.txt", ".txt"}, {"a.tar.gz", ".gz"},    {"a", ""},
                       {"a.d/b", ""},     {".bashrc", ".bashrc"}, {"a.", "."}};
  for (const Pair& c : exts) EXPECT_EQ(Ext(c.in), c.want) << c.in;
  EXPECT_TRUE(IsAbs("/a"));
  EXPECT_FALSE(IsAbs("a/b"));
  EXPECT_FALSE(IsAbs(""));
}

TEST(GoPathTest, Rel) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;  // nullptr: an error
  };
  // After the shared leading names, each name left in the base costs one "..": from "a/b/c" to "a"
  // two are left, giving "../..". Mixing an absolute and a relative path is an error.
  const Case cases[] = {
      {"a/b", "a/b", "."},       {"a/b/.", "a/b", "."},
      {"a/b", "a/b/c", "c"},     {"a/b", "a/c", "../c"},
      {"a/b/c", "a", "../.."},   {"a/b", "x/y", "../../x/y"},
      {".", "a/b", "a/b"},       {"a/b/c/.", "a/b", ".."},
      {"./..", "..", "."},       {"/a/b", "/a/b/c/d", "c/d"},
      {"/", "/a", "a"},          {"/a", "/", ".."},
      {"/a/b", "/x", "../../x"}, {"../a", "../b", "../b"},
      {"/a", "b", nullptr},      {"a", "/b", nullptr},
      {"..", "a", nullptr},      {"../..", "..", nullptr},  // needs the name of a ".." in base
      {"..", ".", nullptr},
  };
  for (const Case& c : cases) {
    auto got = Rel(c.base, c.target);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value()) << c.base << " " << c.target;
      // The message repeats both paths as the caller gave them.
      EXPECT_EQ(got.error().message(),
                std::string("Rel: can't make ") + c.target + " relative to " + c.base);
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

}  // namespace
}  // namespace kiv::base::path
