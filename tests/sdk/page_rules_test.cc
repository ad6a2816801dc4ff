// The next-page rules of the four page kinds: from the first request's query and its reply to
// the request that asks for the following page, or to none.
#include <gtest/gtest.h>

#include "page_fixture.h"

namespace kiv::sdk::pagination {
namespace {

// Check is a template on the page class, and a table row cannot hold a type. Each row therefore
// stores one of these tags, and Run turns it into the matching instantiation.
enum class KindTag { kId, kCursor, kBidirectional, kReport };

// One row of the table. It holds bare pointers and owns none of the text, so a string whose
// c_str() goes into want_next must outlive the loop over the rows.
struct RuleCase {
  const char* name;
  KindTag kind;
  const char* first_query;
  const char* reply;
  const char* want_next;  // the URL of the next request; nullptr: no page and no request
};

class PageRulesTest : public PageTest {
 protected:
  // Scripts the row's reply, lists the first page, asks that page for the next one and compares
  // what was sent. A failed ASSERT here returns from this helper alone, so the caller's loop still
  // goes on to the remaining rows, and the row's name in each message tells them apart.
  template <class PageT>
  void Check(const RuleCase& c) {
    fake_.Add(Json(c.reply));
    // This answers the follow-up request, since the reply queued above is used by the first page.
    // It is set even for rows that should end, so a wrongly sent request gets a valid page and
    // shows up in the checks on the page and the request count below.
    fake_.fallback = Json(R"({"data":[]})");
    auto first = First<PageT>(c.first_query);
    // Success has two layers: the Result says whether the fetch worked, and the optional inside it
    // says whether there is a page. Both must hold before the page is dereferenced.
    ASSERT_TRUE(first) << c.name << ": " << first.error().message();
    ASSERT_TRUE(first->has_value()) << c.name;
    auto next = (*first)->GetNextPage();
    ASSERT_TRUE(next) << c.name << ": " << next.error().message();
    // An empty optional alone would not prove that the rule stopped the list, because a "null"
    // reply gives the same result after a request. A count of one shows that the end was decided
    // from the first page itself.
    if (c.want_next == nullptr) {
      EXPECT_FALSE(next->has_value()) << c.name;
      EXPECT_EQ(fake_.sent.size(), 1u) << c.name << " sent " << Sent(1);
      return;
    }
    EXPECT_TRUE(next->has_value()) << c.name;
    // This is an ASSERT because sent[1] is indexed directly below, which needs a second entry.
    ASSERT_EQ(fake_.sent.size(), 2u) << c.name;
    EXPECT_EQ(Sent(1), c.want_next) << c.name;
    EXPECT_EQ(fake_.sent[1].method, "GET") << c.name;
  }

  void Run(const RuleCase& c) {
    switch (c.kind) {
      case KindTag::kId:
        return Check<Page<>>(c);
      case KindTag::kCursor:
        return Check<PageCursor<>>(c);
      case KindTag::kBidirectional:
        return Check<BidirectionalPageCursor<>>(c);
      case KindTag::kReport:
        return Check<ReportPageCursor<>>(c);
    }
  }
};

// The fixture's base URL joined with the path that First lists. It has to change together with
// those two.
constexpr const char* kBase = "http://api.test/v1/things";

TEST_F(PageRulesTest, NextRequestOrNone) {
  // These strings are named locals because the rows keep c_str() pointers into them, and a
  // temporary would be gone before the loop reads it.
  const std::string b = kBase;
  const std::string after_b = b + "?after_id=b&limit=2";
  const std::string page_n = b + "?page=n";
  // Expected URLs list the query keys in sorted order, whatever order the caller used. For
  // example, "page=old&order=desc&limit=5" with next_page "c+/= x" becomes
  // "limit=5&order=desc&page=c%2B%2F%3D+x": the old page value is dropped, the cursor's "+", "/"
  // and "=" are percent-encoded, and its space turns into "+".
  const RuleCase cases[] = {
      // Id pages read forwards after last_id...
      {"has_more false ends", KindTag::kId, "limit=2",
       R"({"data":[{"id":"a"}],"has_more":false,"first_id":"a","last_id":"b"})", nullptr},
      {"has_more absent goes on", KindTag::kId, "limit=2", R"({"data":[],"last_id":"b"})",
       after_b.c_str()},
      {"has_more null goes on", KindTag::kId, "limit=2",
       R"({"data":[],"has_more":null,"last_id":"b"})", after_b.c_str()},
      {"has_more as text goes on", KindTag::kId, "limit=2",
       R"({"data":[],"has_more":"false","last_id":"b"})", after_b.c_str()},
      {"empty page with has_more true goes on", KindTag::kId, "limit=2",
       R"({"data":[],"has_more":true,"last_id":"b"})", after_b.c_str()},
      {"no last_id ends", KindTag::kId, "limit=2",
       R"({"data":[{}],"has_more":true,"first_id":"a","last_id":null})", nullptr},
      {"earlier after_id values are replaced", KindTag::kId, "after_id=x&after_id=w&limit=2",
       R"({"data":[],"has_more":true,"last_id":"b"})", after_b.c_str()},
      // ...and backwards before first_id when the first request named before_id at all.
      {"empty before_id reads backwards", KindTag::kId, "before_id=&limit=2",
       R"({"data":[],"has_more":true,"first_id":"a","last_id":"b"})",
       "http://api.test/v1/things?before_id=a&limit=2"},
      {"backwards without first_id ends", KindTag::kId, "before_id=z",
       R"({"data":[],"has_more":true,"last_id":"b"})", nullptr},
      {"both ids: backwards, after_id kept", KindTag::kId, "after_id=y&before_id=z",
       R"({"data":[],"first_id":"a","last_id":"b"})",
       "http://api.test/v1/things?after_id=y&before_id=a"},
      // Cursor pages repeat the request with "page" set to next_page.
      {"null cursor ends", KindTag::kCursor, "", R"({"data":[{}],"next_page":null})", nullptr},
      {"absent cursor ends", KindTag::kCursor, "", R"({"data":[{}]})", nullptr},
      {"empty cursor ends", KindTag::kCursor, "", R"({"data":[{}],"next_page":""})", nullptr},
      {"empty page with a cursor goes on", KindTag::kCursor, "", R"({"data":[],"next_page":"n"})",
       page_n.c_str()},
      {"cursor replaces the caller's page, keys sorted", KindTag::kCursor,
       "page=old&order=desc&limit=5", R"({"data":[],"next_page":"c+/= x"})",
       "http://api.test/v1/things?limit=5&order=desc&page=c%2B%2F%3D+x"},
      {"bidirectional never follows prev_page", KindTag::kBidirectional, "",
       R"({"data":[{}],"next_page":"","prev_page":"p"})", nullptr},
      {"bidirectional follows next_page", KindTag::kBidirectional, "",
       R"({"data":[{}],"next_page":"n","prev_page":"p"})", page_n.c_str()},
      // Reports also stop on a has_more that really says false.
      {"report has_more false ends", KindTag::kReport, "",
       R"({"data":[],"has_more":false,"next_page":"n"})", nullptr},
      {"report without cursor ends", KindTag::kReport, "",
       R"({"data":[],"has_more":true,"next_page":""})", nullptr},
      {"report has_more absent: cursor decides", KindTag::kReport, "",
       R"({"data":[],"next_page":"n"})", page_n.c_str()},
      {"report has_more as text: cursor decides", KindTag::kReport, "",
       R"({"data":[],"has_more":"no","next_page":"n"})", page_n.c_str()},
  };
  for (const RuleCase& c : cases) {
    // Each row needs an empty request log and script, or the counts of one and two in Check would
    // include earlier rows. Assigning in place keeps the address of fake_, which is what Options
    // hands to the client.
    fake_ = testing::FakeTransport();
    Run(c);
  }
}

// Follows a chain of three pages. Each cursor must replace the one before it instead of being
// added beside it, while the caller's limit=1 is carried through every step.
TEST_F(PageRulesTest, EachPageCarriesTheRequestThatFetchedIt) {
  fake_.Add(Json(R"({"data":[],"next_page":"c1"})"));
  fake_.Add(Json(R"({"data":[],"next_page":"c2"})"));
  fake_.Add(Json(R"({"data":[],"next_page":null})"));
  auto first = First<PageCursor<>>("page=mine&limit=1");
  ASSERT_TRUE(first && first->has_value());
  auto second = (*first)->GetNextPage();
  ASSERT_TRUE(second && second->has_value());
  auto third = (*second)->GetNextPage();
  ASSERT_TRUE(third && third->has_value());
  // The first request said "page=mine&limit=1". The cursor c1 takes the place of "mine", and
  // sorting puts limit in front.
  EXPECT_EQ(Sent(1), std::string(kBase) + "?limit=1&page=c1");
  EXPECT_EQ(Sent(2), std::string(kBase) + "?limit=1&page=c2");
  // The third page has a null next_page, so asking it for more succeeds with no page and the count
  // stays at three.
  auto end = (*third)->GetNextPage();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  EXPECT_EQ(fake_.sent.size(), 3u);
}

// GetNextPage takes no options, so a header given to the first call can reach the second request
// only through what the page itself carries.
TEST_F(PageRulesTest, NextPageKeepsMethodHeadersAndSettings) {
  fake_.Add(Json(R"({"data":[],"next_page":"n"})"));
  fake_.Add(Json(R"({"data":[]})"));
  auto first = First<PageCursor<>>("", {option::WithHeader("X-Custom", "v")});
  ASSERT_TRUE(first && first->has_value());
  ASSERT_TRUE((*first)->GetNextPage());
  ASSERT_EQ(fake_.sent.size(), 2u);
  EXPECT_EQ(fake_.sent[1].headers.Get("X-Custom"), "v");
}

// The replies are used in order: the first page, the failure, then the answer to the second
// attempt. Both attempts start from the same page object, so a failed fetch must not alter its
// stored request or use up its cursor.
TEST_F(PageRulesTest, FailedFetchLeavesThePageAsItWas) {
  fake_.Add(Json(R"({"data":[],"next_page":"n"})"));
  fake_.Add(Json(R"({"error":{"type":"not_found_error","message":"gone"}})", 404));
  fake_.Add(Json(R"({"data":[{"id":"x"}]})"));
  auto first = First<PageCursor<>>();
  ASSERT_TRUE(first && first->has_value());
  auto failed = (*first)->GetNextPage();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("404"), std::string::npos) << failed.error().message();
  // The same page asks again with the same request.
  auto again = (*first)->GetNextPage();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ(Sent(1), Sent(2));
  // The only scripted reply with an item is the third, so a size of one shows which reply the page
  // was built from.
  EXPECT_EQ((*again)->Data().size(), 1u);
}

// A body of JSON null counts as no page, not as an error, and the white space around it makes no
// difference. Unlike an absent cursor, this end is learned by asking, hence two requests.
TEST_F(PageRulesTest, NullReplyIsTheEndAfterARequest) {
  fake_.Add(Json(R"({"data":[],"next_page":"n"})"));
  fake_.Add(Json(" null\n"));
  auto first = First<PageCursor<>>();
  ASSERT_TRUE(first && first->has_value());
  auto next = (*first)->GetNextPage();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->has_value());
  EXPECT_EQ(fake_.sent.size(), 2u);
}

// The context is given once, to the first listing, and GetNextPage has no parameter for another.
// Cancelling it between the pages must therefore stop the later fetch.
TEST_F(PageRulesTest, CancelledContextFailsTheNextFetch) {
  auto [context, cancel] = base::Context::Background().WithCancel();
  fake_.Add(Json(R"({"data":[],"next_page":"n"})"));
  // A good reply is ready for the second request, so the failure below can come only from the
  // cancelled context.
  fake_.fallback = Json(R"({"data":[]})");
  auto first = First<PageCursor<>>("", {}, context);
  ASSERT_TRUE(first && first->has_value());
  cancel();
  auto next = (*first)->GetNextPage();
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().Is<base::CanceledError>()) << next.error().message();
}

// A page can be built straight from a document, without ListPage, and then has no request to
// repeat. With a cursor present, asking for more is an error rather than a quiet end of the list.
TEST_F(PageRulesTest, PageWithoutRequestCannotAskForMore) {
  auto doc = std::make_shared<const json::Document>(
      json::Document::Parse(R"({"data":[],"next_page":"n"})"));
  PageCursor<> page(doc);
  auto next = page.GetNextPage();
  ASSERT_FALSE(next);
  EXPECT_EQ(fake_.sent.size(), 0u);
  // At the end of the list the missing request does not matter.
  PageCursor<> last(std::make_shared<const json::Document>(json::Document::Parse(R"({})")));
  // An empty object has no next_page. The end is decided before the request is needed, so this
  // succeeds with no page where the page above fails.
  auto end = last.GetNextPage();
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

}  // namespace
}  // namespace kiv::sdk::pagination
