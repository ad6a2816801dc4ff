/*
 * Tests how the explorer gets its items: a first screenful is read up front into one JSON array,
 * and an iterator is kept for the rest if the list may go on. The scripted list counts calls to
 * Next and can fail at its end, which shows how far the preload reads. The later tests cover the
 * joining of items into an array and the iterator wrapper on its own.
 */
#include <gtest/gtest.h>

#include "cli/explore/explore.h"
#include "explore_fixture.h"

namespace kiv::cli::explore {
namespace {

using output::SafeItem;
using output::Value;

std::vector<std::string> Numbers(int n) {
  std::vector<std::string> items;
  for (int i = 0; i < n; ++i) items.push_back(std::to_string(i));
  return items;
}

TEST(ExploreStreamTest, PreloadReadsOneScreenful) {
  struct Case {
    int items;
    std::string want_text;
    bool keeps_iterator;
    // With two items and a screen of three, Next succeeds twice and fails once, making 3 calls,
    // and the iterator is dropped because the end was seen. With three items the screen fills
    // first, so the end stays unknown.
    int next_calls;
  };
  const Case cases[] = {
      {100, "[0,1,2]", true, 3},  // Next is not called again once the screen is full
      {3, "[0,1,2]", true, 3},    // a full screen may be the whole list: later loads find out
      {2, "[0,1]", false, 3},
      {0, "[]", false, 1},
  };
  for (const Case& c : cases) {
    // The list is handed over to PreloadItems, so the count lives in a shared integer that the
    // test can still read afterwards.
    auto calls = std::make_shared<int>(0);
    base::Result<Preloaded> p = PreloadItems(ScriptedList(Numbers(c.items), calls), 3);
    ASSERT_TRUE(p.has_value()) << c.items;
    EXPECT_EQ(p->array_text, c.want_text) << c.items;
    EXPECT_EQ(p->more != nullptr, c.keeps_iterator) << c.items;
    EXPECT_EQ(*calls, c.next_calls) << c.items;
  }
}

TEST(ExploreStreamTest, TheRestComesFromTheSameIterator) {
  base::Result<Preloaded> p = PreloadItems(ScriptedList(Numbers(5)), 3);
  ASSERT_TRUE(p.has_value());
  // The preload took 0, 1 and 2 without reading ahead, so the next item must be 3. An extra call
  // to Next there would lose an item.
  ASSERT_TRUE(p->more->Next());
  EXPECT_EQ(p->more->CurrentJSON().value(), "3");
}

TEST(ExploreStreamTest, AnErrorOfTheFirstScreenIsReturned) {
  // Two items do not fill a screen of three, so the third Next reaches the end and the error comes
  // out at once instead of an incomplete table.
  base::Result<Preloaded> p =
      PreloadItems(ScriptedList(Numbers(2)).FailAtEnd("quorvelid: 401 Unauthorized"), 3);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "quorvelid: 401 Unauthorized");
}

TEST(ExploreStreamTest, SingleValuesThatAreNoTableFailBeforeTheScreen) {
  for (std::string json : {"1", "true", "null"}) {
    Value v = Value::Parse(json);
    base::Status s = ExploreJSON("models retrieve", v.view());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "invalid table JSON");
  }
}

TEST(ExploreItemsTest, MarshalJoinsItemsAsTheyAre) {
  EXPECT_EQ(explore::MarshalItemsToJSONArray(std::vector<SafeItem>{}).value(), "[]");
  // Item texts are joined without being parsed or reformatted, so the space in the first stays and
  // the second goes in although it is not JSON.
  std::vector<SafeItem> two = {SafeItem(R"({"a": 1})"), SafeItem("not json")};
  EXPECT_EQ(explore::MarshalItemsToJSONArray(two).value(), R"([{"a": 1},not json])");
  EXPECT_EQ(explore::MarshalItem(SafeItem("not json")).value(), "not json");
}

// An item type whose encoding always fails, to show that the error is passed on unchanged.
struct Failing {
  base::Result<std::string> ToJSON() const { return base::Fail("json: unsupported value: NaN"); }
};

TEST(ExploreItemsTest, MarshalStopsAtTheFirstItemThatFails) {
  base::Result<std::string> r = explore::MarshalItemsToJSONArray(std::vector<Failing>(2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "json: unsupported value: NaN");
}

TEST(ExploreItemsTest, GenericIteratorKeepsTheLastItem) {
  // Before the first Next there is no current item: Current is null and CurrentJSON an error.
  // After the end, the last item stays available.
  explore::GenericIterator<ScriptedList> it(ScriptedList({"1", "2"}));
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_FALSE(it.CurrentJSON().has_value());
  ASSERT_TRUE(it.Next());
  ASSERT_TRUE(it.Next());
  EXPECT_FALSE(it.Next());
  ASSERT_NE(it.Current(), nullptr);
  EXPECT_EQ(it.Current()->RawJSON(), "2");
  EXPECT_FALSE(it.Err().has_value());
}

}  // namespace
}  // namespace kiv::cli::explore
