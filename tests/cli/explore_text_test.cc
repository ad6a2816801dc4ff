/*
 * Checks that a JSON string, and no other value, becomes a scrollable text view, and how that view
 * wraps, escapes and scrolls. Resize has to come first, since the view draws nothing until it
 * knows its size.
 */
#include <gtest/gtest.h>

#include "cli/explore/text_view.h"
#include "explore_fixture.h"

namespace kiv::cli::explore {
namespace {

std::unique_ptr<TextView> Text(std::string json) {
  auto t = NewTextView("", output::Value::Parse(std::move(json)));
  EXPECT_TRUE(t.has_value());
  return t ? std::move(*t) : nullptr;
}

TEST(ExploreTextTest, OnlyStringsGetATextView) {
  for (std::string json : {"1", "{}", "[]", ""}) {
    auto t = NewTextView("", output::Value::Parse(json));
    ASSERT_FALSE(t.has_value()) << json;
    EXPECT_EQ(t.error().message(), "invalid text JSON");
  }
  auto view = NewView("[1]", false, output::Value::Parse(R"("s")"));
  ASSERT_TRUE(view.has_value());
  EXPECT_NE(dynamic_cast<TextView*>(view->get()), nullptr);
  EXPECT_EQ((*view)->GetPath(), "[1]");
}

TEST(ExploreTextTest, WrapsOnceAtTheFirstSize) {
  auto t = Text(R"("one two three four")");
  EXPECT_EQ(t->View(), "");  // nothing before the first size
  t->Resize(9, 9);           // four lines of text
  EXPECT_EQ(t->View(), "one two  \nthree    \nfour     \n         ");
  // The line breaks made for width 9 stay; only the padding grows to 20. The text gets the height
  // minus 5, here 3 lines, and at height 4 the result stops at 0.
  t->Resize(20, 8);
  EXPECT_EQ(t->View(), "one two             \nthree               \nfour                ");
  t->Resize(20, 4);
  EXPECT_EQ(t->viewport().height(), 0);
}

TEST(ExploreTextTest, ShowsControlCharactersAsEscapesAndTabsAsBlanks) {
  auto t = Text(R"("a\tb\u001b[2Jc\nd")");
  t->Resize(20, 7);
  EXPECT_EQ(t->View(), "a    b\\x1b[2Jc      \nd                   ");
}

TEST(ExploreTextTest, KeysScroll) {
  auto t = Text(R"("1\n2\n3\n4\n5")");
  // 7 - 5 = 2 lines show, so j moves by one line and f by a page of two.
  t->Resize(3, 7);  // two lines at a time
  EXPECT_TRUE(t->Update(Key("j"), false).empty());
  EXPECT_EQ(t->View(), "2  \n3  ");
  t->Update(Key("f"), false);
  EXPECT_EQ(t->View(), "4  \n5  ");
}

}  // namespace
}  // namespace kiv::cli::explore
