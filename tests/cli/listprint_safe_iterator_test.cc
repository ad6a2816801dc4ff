// The explorer's item sequence: terminal-safe texts, conversion failures held for Err, and the
// wrapped iterator's error joined after them.
#include <gtest/gtest.h>

#include <kiv/base/joined_error.h>

#include "cli/listprint/safe_iterator.h"
#include "listprint_fixture.h"

namespace kiv::cli::listprint {
namespace {

// An empty payload whose type alone matters: Is<Marked>() finds it only if the wrapped iterator's
// error object survives the joining, which a message comparison cannot show.
struct Marked : base::ErrorPayload {};

class FailingWithKind : public ScriptedItems {
 public:
  using ScriptedItems::ScriptedItems;
  // Rebuilds the scripted error with the same message plus the payload. It goes through the base
  // Err so that the call is still counted in calls->err.
  std::optional<base::Error> Err() const override {
    auto e = ScriptedItems::Err();
    if (e) return base::Error(e->message(), std::make_shared<Marked>());
    return e;
  }
};

TEST(SafeIteratorTest, NoItems) {
  auto calls = std::make_shared<ScriptedCalls>();
  ScriptedItems items({}, calls);
  SafeIterator safe(items);
  EXPECT_FALSE(safe.Next());
  // Current may be asked before an item was taken and then yields an item with no JSON.
  EXPECT_EQ(safe.Current().RawJSON(), "");
  EXPECT_FALSE(safe.Err());
}

TEST(SafeIteratorTest, TextsAreMadeSafe) {
  auto calls = std::make_shared<ScriptedCalls>();
  ScriptedItems items({R"({"a":"x\u001b[31my"})", R"({"b":1})"}, calls);
  SafeIterator safe(items);
  ASSERT_TRUE(safe.Next());
  // The JSON escape stands for one ESC byte. It is turned into the visible text \x1b, and that
  // text's backslash is then escaped again because it sits inside a JSON string.
  EXPECT_EQ(safe.Current().RawJSON(), R"({"a":"x\\x1b[31my"})");
  ASSERT_TRUE(safe.Next());
  EXPECT_EQ(safe.Current().RawJSON(), R"({"b":1})");
  EXPECT_FALSE(safe.Next());
  // Reaching the end does not clear the last item.
  EXPECT_EQ(safe.Current().RawJSON(), R"({"b":1})");
  EXPECT_FALSE(safe.Err());
}

TEST(SafeIteratorTest, ConversionFailureEndsWithItsError) {
  auto calls = std::make_shared<ScriptedCalls>();
  ScriptedItems items(Ids(4), calls);
  items.Unconvertible(2);
  SafeIterator safe(items);
  EXPECT_TRUE(safe.Next());
  EXPECT_TRUE(safe.Next());
  EXPECT_FALSE(safe.Next());
  // Items 0 and 1 convert and item 2 fails, so three calls reached the wrapped iterator and the
  // fourth item was not fetched.
  EXPECT_EQ(calls->next, 3);
  EXPECT_EQ(safe.Current().RawJSON(), "");
  ASSERT_TRUE(safe.Err());
  EXPECT_EQ(safe.Err()->message(), "json: unsupported value");
}

TEST(SafeIteratorTest, BothErrorsAreJoinedAndTheWrappedOneStaysTestable) {
  auto calls = std::make_shared<ScriptedCalls>();
  FailingWithKind items(Ids(1), calls);
  items.Unconvertible(0).FailAtEnd("page two failed");
  SafeIterator safe(items);
  EXPECT_FALSE(safe.Next());  // the item does not convert
  EXPECT_FALSE(safe.Next());  // the wrapped iterator fails
  auto err = safe.Err();
  ASSERT_TRUE(err);
  // The conversion failure comes first and the wrapped error second, one per line.
  EXPECT_EQ(err->message(), "json: unsupported value\npage two failed");
  // Is and As look into the join, so callers can test for a kind without knowing that two errors
  // were combined.
  EXPECT_TRUE(err->Is<Marked>());
  const base::JoinedErrors* joined = err->As<base::JoinedErrors>();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->members.size(), 2u);
  // Asked again: the same answer, from a fresh ask of the wrapped iterator.
  int asked = calls->err;
  EXPECT_EQ(safe.Err()->message(), err->message());
  EXPECT_EQ(calls->err, asked + 1);
}

TEST(SafeIteratorTest, WrappedFailureAloneKeepsTheLastItem) {
  auto calls = std::make_shared<ScriptedCalls>();
  FailingWithKind items(Ids(2), calls);
  items.FailAtEnd("page two failed");
  SafeIterator safe(items);
  EXPECT_TRUE(safe.Next());
  EXPECT_TRUE(safe.Next());
  EXPECT_FALSE(safe.Next());
  // A conversion failure empties Current, but a failure of the wrapped iterator leaves the last
  // good item in place.
  EXPECT_EQ(safe.Current().RawJSON(), R"({"id":2})");
  ASSERT_TRUE(safe.Err());
  EXPECT_EQ(safe.Err()->message(), "page two failed");
  EXPECT_TRUE(safe.Err()->Is<Marked>());
}

}  // namespace
}  // namespace kiv::cli::listprint
