/*
 * Pins the text a memory store's marker holds and which spellings of a path count as that marker.
 */
#include <gtest/gtest.h>

#include <kiv/worker/memory_stores.h>

namespace kiv::worker {
namespace {

TEST(MemoryMarkerTest, TextNamesTheStore) {
  EXPECT_EQ(MemoryMarkerText("ms1"), std::string("version 1\nms1"));
  // The version line takes 9 characters, the newline 1 and the id 3, so 13 also shows that no
  // newline ends the text.
  EXPECT_EQ(MemoryMarkerText("ms1").size(), 13u);
}

TEST(MemoryMarkerTest, EverySpellingOfTheMarkerIsOne) {
  const std::pair<const char*, bool> cases[] = {
      {".quorvelid-memory-store", true},
      {"/.quorvelid-memory-store", true},
      {".QUORVELID-MEMORY-STORE", true},
      {"notes/../.quorvelid-memory-store", true},
      {"notes\\..\\.quorvelid-memory-store", true},
      {"notes/.quorvelid-memory-store", false},
      {".quorvelid-memory-store.md", false},
  };
  for (const auto& [path, marker] : cases) EXPECT_EQ(IsMemoryMarkerPath(path), marker) << path;
}

}  // namespace
}  // namespace kiv::worker
