// What a reply leaves in a page: items, paging members with how each arrived, extra keys, the
// reply's text, and the replies that give no page at all.
#include <gtest/gtest.h>

#include <kiv/sdk/api_error.h>

#include "page_fixture.h"

namespace kiv::sdk::pagination {
namespace {

template <class PageT>
PageT Decode(std::string text) {
  return PageT(std::make_shared<const json::Document>(json::Document::Parse(std::move(text))));
}

TEST(PageDecodeTest, EmptyCursorPage) {
  auto page = Decode<PageCursor<>>(R"({"data":[],"next_page":null})");
  EXPECT_TRUE(page.Data().empty());
  EXPECT_TRUE(page.DataField().Valid());
  EXPECT_EQ(page.next_page.value, "");
  EXPECT_TRUE(page.next_page.field.IsNull());
  EXPECT_EQ(page.next_page.field.Raw(), "null");
  EXPECT_TRUE(page.ExtraFields().empty());
}

TEST(PageDecodeTest, ItemsAreTheElementsAsSent) {
  auto page = Decode<Page<>>(R"({"data":[{"id":"a","n":1.50},{"id":"b","x":{}}],"has_more":true})");
  ASSERT_EQ(page.Data().size(), 2u);
  EXPECT_EQ(page.Data()[0].RawJSON(), R"({"id":"a","n":1.50})");
  EXPECT_EQ(page.Data()[1].RawJSON(), R"({"id":"b","x":{}})");
  EXPECT_TRUE(page.has_more.Valid());
  EXPECT_TRUE(page.has_more.value);
}

TEST(PageDecodeTest, MembersThatDoNotFit) {
  struct Case {
    const char* name;
    const char* reply;
    json::FieldStatus data;
    json::FieldStatus has_more;
  } cases[] = {
      {"absent has_more is missing", R"({"data":[]})", json::FieldStatus::kValid,
       json::FieldStatus::kMissing},
      {"data as object", R"({"data":{"a":1},"has_more":false})", json::FieldStatus::kInvalid,
       json::FieldStatus::kValid},
      {"data as text", R"({"data":"x","has_more":"true"})", json::FieldStatus::kInvalid,
       json::FieldStatus::kInvalid},
      {"null data", R"({"data":null,"has_more":null})", json::FieldStatus::kNull,
       json::FieldStatus::kNull},
      {"not an object", R"([1,2])", json::FieldStatus::kMissing, json::FieldStatus::kMissing},
  };
  for (const Case& c : cases) {
    auto page = Decode<Page<>>(c.reply);
    EXPECT_TRUE(page.Data().empty()) << c.name;
    EXPECT_EQ(page.DataField().status(), c.data) << c.name;
    EXPECT_EQ(page.has_more.field.status(), c.has_more) << c.name;
    EXPECT_FALSE(page.has_more.value) << c.name;
    EXPECT_EQ(page.RawJSON(), c.reply) << c.name;
  }
}

TEST(PageDecodeTest, KeysOfOtherKindsAreExtraFields) {
  auto page = Decode<PageCursor<>>(R"({"data":[],"next_page":"n","has_more":true,"note":null})");
  ASSERT_EQ(page.ExtraFields().size(), 2u);
  EXPECT_TRUE(page.ExtraFields().at("has_more").IsInvalid());
  EXPECT_EQ(page.ExtraFields().at("has_more").Raw(), "true");
  EXPECT_TRUE(page.ExtraFields().at("note").IsNull());
  EXPECT_EQ(page.next_page.value, "n");
}

TEST(PageDecodeTest, RefreshTimeKeepsItsOffset) {
  auto page = Decode<ReportPageCursor<>>(
      R"({"data":[],"has_more":false,"data_refreshed_at":"2026-03-04T05:06:07+05:30"})");
  EXPECT_TRUE(page.data_refreshed_at.Valid());
  EXPECT_EQ(page.data_refreshed_at.value.OffsetSeconds(), 5 * 3600 + 30 * 60);
  auto null = Decode<ReportPageCursor<>>(R"({"data":[],"data_refreshed_at":null})");
  EXPECT_TRUE(null.data_refreshed_at.field.IsNull());
  EXPECT_TRUE(null.data_refreshed_at.value.IsZero());
  auto bad = Decode<ReportPageCursor<>>(R"({"data":[],"data_refreshed_at":"soon"})");
  EXPECT_TRUE(bad.data_refreshed_at.field.IsInvalid());
  EXPECT_TRUE(bad.data_refreshed_at.value.IsZero());
}

TEST(PageDecodeTest, MetadataOfListsThatMayHoldSecretsIsRedacted) {
  const char* reply = R"({"data":[{"key":"sk-secret"}],"next_page":"n","other":1})";
  EXPECT_EQ(Decode<Page<>>(reply).MetadataString(), "REDACTED");
  EXPECT_EQ(Decode<PageCursor<>>(reply).MetadataString(), "REDACTED");
  EXPECT_EQ(Decode<BidirectionalPageCursor<>>(reply).MetadataString(), "REDACTED");
  EXPECT_EQ(Decode<ReportPageCursor<>>(reply).MetadataString(),
            R"({Data:[{"key":"sk-secret"}] NextPage:"n" HasMore: DataRefreshedAt: )"
            R"(ExtraFields:map[other:1]})");
}

TEST(PageDecodeTest, NeverDecodedPage) {
  PageCursor<> page;
  EXPECT_EQ(page.RawJSON(), "");
  EXPECT_TRUE(page.Data().empty());
  EXPECT_TRUE(page.next_page.field.IsMissing());
}

using PageListTest = PageTest;

TEST_F(PageListTest, RawJSONIsTheReplyValueWithoutSurroundingSpace) {
  fake_.Add(Json("\n  {\"data\": [ ],\n \"next_page\": null}  \n"));
  auto page = First<PageCursor<>>();
  ASSERT_TRUE(page && page->has_value());
  EXPECT_EQ((*page)->RawJSON(), "{\"data\": [ ],\n \"next_page\": null}");
  ASSERT_NE((*page)->reply(), nullptr);
  EXPECT_EQ((*page)->reply()->response.status, 200);
}

TEST_F(PageListTest, RepliesWithoutAPage) {
  fake_.Add(Json("null"));
  auto null = First<PageCursor<>>();
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());

  fake_.Add(Json(R"({"data":[{}]})"));
  std::string body;
  auto elsewhere =
      First<PageCursor<>>("", {option::WithResponseBodyInto(DecodeTarget::Bytes(&body))});
  ASSERT_TRUE(elsewhere);
  EXPECT_FALSE(elsewhere->has_value());
  EXPECT_EQ(body, R"({"data":[{}]})");
}

TEST_F(PageListTest, FailedRepliesComeBackUnchanged) {
  fake_.Add(Json(R"({"data":[)"));
  auto broken = First<PageCursor<>>();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message().rfind("error parsing response json: ", 0), 0u)
      << broken.error().message();

  fake_.Add(testing::FakeReply{200, {{"Content-Type", "text/plain"}}, "hello"});
  auto text = First<PageCursor<>>();
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message().find("content-type 'text/plain'"), std::string::npos);

  fake_.Add(Json(R"({"type":"error","error":{"type":"permission_error","message":"no"}})", 403));
  auto denied = First<PageCursor<>>();
  ASSERT_FALSE(denied);
  const ApiError* api = denied.error().As<ApiError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->status_code, 403);
}

}  // namespace
}  // namespace kiv::sdk::pagination
