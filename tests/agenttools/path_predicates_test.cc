// The path predicates the file tools use to recognise a folder reached under another name.
#include "kiv/base/path_predicates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tool_fixture.h"

namespace kiv::base {
namespace {

TEST(PathPredicatesTest, LegalMountPaths) {
  EXPECT_TRUE(IsPathLegal("/mnt/memory"));
  EXPECT_TRUE(IsPathLegal("/mnt/..x"));
  EXPECT_FALSE(IsPathLegal("mnt/memory"));
  EXPECT_FALSE(IsPathLegal("/mnt/../etc"));
  EXPECT_FALSE(IsPathLegal(""));
}

TEST(PathPredicatesTest, FoldIgnoresFormatControlsCompatibilityFormsAndCase) {
  EXPECT_EQ(Fold("A\u200DB"), Fold("ab"));
  EXPECT_EQ(Fold("\uFB01"), Fold("fi"));
  EXPECT_NE(Fold("a\u200Bb"), Fold("ab"));
}

TEST(PathPredicatesTest, InsideAndSameFile) {
  agenttools::ScratchDir dir;
  EXPECT_TRUE(*IsInside("/w/a/b", "/w"));
  EXPECT_TRUE(*IsInside("/w", "/w"));
  EXPECT_FALSE(*IsInside(dir / "x/y", dir / "other"));
  agenttools::WriteFile(dir / "f", "x");
  ASSERT_EQ(::link((dir / "f").c_str(), (dir / "g").c_str()), 0);
  EXPECT_TRUE(*IsSameFile(dir / "f", dir / "g"));
  EXPECT_TRUE(*IsSameFile(dir / "Missing", dir / "missing"));
  EXPECT_FALSE(*IsSameFile(dir / "f", dir / "missing"));
  // Two distinct files whose names fold together are not one file.
  agenttools::WriteFile(dir / "README", "1");
  agenttools::WriteFile(dir / "Readme", "2");
  EXPECT_FALSE(*IsSameFile(dir / "README", dir / "Readme"));
  // A link to a folder is not that folder.
  std::filesystem::create_directories(dir / "real");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
  EXPECT_FALSE(*IsInside(dir / "alias", dir / "real"));
}

}  // namespace
}  // namespace kiv::base
