// Auto-pagers over the scripted transport: pages are fetched only when an item past the current
// page is asked for, empty pages are passed over, failures stop the walk for good, and a service
// that names a page as its own successor ends the walk with an error instead of a loop.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "page_fixture.h"

namespace kiv::sdk::pagination {
namespace {

using AutoPagerTest = PageTest;

// A cursor page of items {"id":"<id>"} followed by `next` (none: the last page).
testing::FakeReply CursorPage(std::vector<std::string> ids, const char* next) {
  std::string body = R"({"data":[)";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) body += ',';
    body += R"({"id":")" + ids[i] + R"("})";
  }
  body += R"(],"next_page":)";
  body += next ? std::string("\"") + next + "\"" : "null";
  body += '}';
  return PageTest::Json(body);
}

TEST_F(AutoPagerTest, FailedFirstRequest) {
  fake_.Add(Json(R"({"error":{"message":"nope"}})", 401));
  auto pager = Pager<PageCursor<>>();
  ASSERT_EQ(fake_.sent.size(), 1u);
  EXPECT_FALSE(pager.Next());
  EXPECT_EQ(fake_.sent.size(), 1u);
  ASSERT_TRUE(pager.Err());
  EXPECT_NE(pager.Err()->message().find("401"), std::string::npos);
  EXPECT_EQ(pager.Index(), 0);
  EXPECT_EQ(pager.Current().RawJSON(), "");
  int walked = 0;
  pager.All()([&](const auto&) { return ++walked, true; });
  EXPECT_EQ(walked, 0);
}

TEST_F(AutoPagerTest, FetchesLazilyAndPassesOverEmptyPages) {
  fake_.Add(CursorPage({"a", "b"}, "c1"));
  fake_.Add(CursorPage({}, "c2"));
  fake_.Add(CursorPage({"c", "d", "e"}, nullptr));
  auto pager = Pager<PageCursor<>>();
  std::vector<size_t> sent_after;
  std::vector<std::string> items;
  while (pager.Next()) {
    sent_after.push_back(fake_.sent.size());
    items.push_back(std::string(pager.Current().RawJSON()));
  }
  EXPECT_EQ(items, (std::vector<std::string>{R"({"id":"a"})", R"({"id":"b"})", R"({"id":"c"})",
                                             R"({"id":"d"})", R"({"id":"e"})"}));
  // The empty page and the third are fetched within the third Next, and only then.
  EXPECT_EQ(sent_after, (std::vector<size_t>{1, 1, 3, 3, 3}));
  EXPECT_EQ(pager.Index(), 5);
  EXPECT_FALSE(pager.Err());
  EXPECT_FALSE(pager.Next());
  EXPECT_EQ(fake_.sent.size(), 3u);
}

TEST_F(AutoPagerTest, IdPagesEndWhenTheServiceSaysSo) {
  fake_.Add(Json(R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}],"has_more":true,"last_id":"c"})"));
  fake_.Add(Json(R"({"data":[],"has_more":false,"last_id":null})"));
  auto pager = Pager<Page<>>("limit=3");
  for (int64_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(pager.Index(), i);
  }
  EXPECT_FALSE(pager.Next());
  EXPECT_EQ(Sent(1), "http://api.test/v1/things?after_id=c&limit=3");
  EXPECT_FALSE(pager.Err());
  EXPECT_FALSE(pager.Next());
  EXPECT_EQ(fake_.sent.size(), 2u);
}

TEST_F(AutoPagerTest, FailedFetchStopsForGood) {
  fake_.Add(CursorPage({"a", "b"}, "c1"));
  fake_.Add(Json(R"({"error":{"message":"down"}})", 500));
  auto pager = Pager<PageCursor<>>();
  ASSERT_TRUE(pager.Next());
  ASSERT_TRUE(pager.Next());
  EXPECT_FALSE(pager.Next());
  ASSERT_TRUE(pager.Err());
  EXPECT_NE(pager.Err()->message().find("500"), std::string::npos);
  EXPECT_EQ(pager.Index(), 2);
  EXPECT_EQ(pager.Current().RawJSON(), R"({"id":"b"})");
  EXPECT_FALSE(pager.Next());
  EXPECT_EQ(fake_.sent.size(), 2u);
}

TEST_F(AutoPagerTest, ItemsOutliveThePagesTheyCameFrom) {
  fake_.Add(CursorPage({"a"}, "c1"));
  fake_.Add(CursorPage({"b"}, nullptr));
  auto pager = Pager<PageCursor<>>();
  ASSERT_TRUE(pager.Next());
  auto first = pager.Current();
  ASSERT_TRUE(pager.Next());  // lets go of the first page
  EXPECT_EQ(first.RawJSON(), R"({"id":"a"})");
  EXPECT_EQ(pager.Current().RawJSON(), R"({"id":"b"})");
}

TEST_F(AutoPagerTest, LetsThePreviousPageGoBeforeAskingForTheNext) {
  // Notes at each request whether the page watched is still held by anyone.
  struct WatchingTransport : testing::FakeTransport {
    std::weak_ptr<const json::Document> watched;
    std::vector<bool> held;
    base::Result<http::Response> Send(const base::Context& ctx, const http::Request& request,
                                      http::ConnectionTrace* trace) override {
      held.push_back(!watched.expired());
      return FakeTransport::Send(ctx, request, trace);
    }
  } transport;
  transport.Add(CursorPage({"a", "b"}, "c1"));
  transport.Add(CursorPage({"c"}, nullptr));
  AutoPager<PageCursor<>> pager(
      ListPage<PageCursor<>>(base::Context::Background(), "v1/things", RequestParams(),
                             {option::WithBaseURL("http://api.test/"),
                              option::WithHTTPClient(&transport), option::WithMaxRetries(0)}));
  ASSERT_TRUE(pager.Next());
  transport.watched = pager.Current().document();
  ASSERT_TRUE(pager.Next());
  ASSERT_TRUE(pager.Next());
  EXPECT_EQ(pager.Current().RawJSON(), R"({"id":"c"})");
  EXPECT_EQ(transport.held, (std::vector<bool>{false, false}));
}

// A typed item is a view of the same element.
class Thing : public json::RecordView {
 public:
  using json::RecordView::RecordView;
  json::Member<std::string> ID() const { return GetText("id"); }
};

TEST_F(AutoPagerTest, TypedItemsAreViewsOfTheSameReply) {
  fake_.Add(CursorPage({"a", "b"}, nullptr));
  auto pager = Pager<PageCursor<Thing>>();
  ASSERT_TRUE(pager.Next());
  ASSERT_TRUE(pager.Next());
  auto item = pager.Current();
  EXPECT_EQ(*item->ID(), "b");
  EXPECT_TRUE(item->ID().Valid());
  EXPECT_EQ(item.RawJSON(), R"({"id":"b"})");
  // The text is the reply's own bytes, not a copy.
  std::string_view reply = item.document()->bytes();
  EXPECT_GE(item.RawJSON().data(), reply.data());
  EXPECT_LT(item.RawJSON().data(), reply.data() + reply.size());
}

TEST_F(AutoPagerTest, AllStopsWhereTheConsumerDeclines) {
  fake_.Add(CursorPage({"a", "b", "c"}, nullptr));
  auto pager = Pager<PageCursor<>>();
  std::vector<std::string> seen;
  auto all = pager.All();
  all([&](const auto& item) {
    seen.push_back(std::string(item.RawJSON()));
    return seen.size() < 2;
  });
  EXPECT_EQ(pager.Index(), 2);
  all([&](const auto& item) {
    seen.push_back(std::string(item.RawJSON()));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"id":"a"})", R"({"id":"b"})", R"({"id":"c"})"}));
}

TEST_F(AutoPagerTest, RepeatedCursorEndsTheWalkWithAnError) {
  struct Case {
    const char* name;
    std::vector<testing::FakeReply> replies;
    const char* query;
    int want_items;
    size_t want_sent;
    const char* want_error;
  } cases[] = {
      {"cursor repeated after a page",
       {CursorPage({"a"}, "c"), CursorPage({"b"}, "c")},
       "",
       2,
       2,
       R"(pagination: the service named the page just fetched as its next page (page="c"); )"
       "stopping instead of fetching it again"},
      // Without the check this would send requests forever inside one Next.
      {"empty pages repeating",
       {CursorPage({}, "c"), CursorPage({}, "c")},
       "",
       0,
       2,
       R"(pagination: the service named the page just fetched as its next page (page="c"); )"
       "stopping instead of fetching it again"},
      {"the caller's own cursor repeated",
       {CursorPage({"a"}, "mine")},
       "page=mine",
       1,
       1,
       R"(pagination: the service named the page just fetched as its next page (page="mine"); )"
       "stopping instead of fetching it again"},
  };
  for (Case& c : cases) {
    fake_ = testing::FakeTransport();
    for (auto& r : c.replies) fake_.Add(r);
    fake_.fallback = CursorPage({"loop"}, "c");
    auto pager = Pager<PageCursor<>>(c.query);
    int items = 0;
    while (pager.Next()) ++items;
    EXPECT_EQ(items, c.want_items) << c.name;
    EXPECT_EQ(fake_.sent.size(), c.want_sent) << c.name;
    ASSERT_TRUE(pager.Err()) << c.name;
    EXPECT_EQ(pager.Err()->message(), c.want_error) << c.name;
  }
}

TEST_F(AutoPagerTest, RepeatedLastIdEndsTheWalkWithAnError) {
  fake_.Add(Json(R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})"));
  fake_.fallback = Json(R"({"data":[{"id":"a"}],"has_more":true,"last_id":"a"})");
  auto pager = Pager<Page<>>();
  int items = 0;
  while (pager.Next()) ++items;
  EXPECT_EQ(items, 2);
  EXPECT_EQ(fake_.sent.size(), 2u);
  ASSERT_TRUE(pager.Err());
  EXPECT_NE(pager.Err()->message().find(R"((after_id="a"))"), std::string::npos);
}

}  // namespace
}  // namespace kiv::sdk::pagination
