// What a reply leaves in a page: items, paging members with how each arrived, extra keys, the
// reply's text, and the replies that give no page at all.
#include <gtest/gtest.h>

#include <kiv/base/time.h>
#include <kiv/json/scanner.h>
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

// ----- A page decoded from a text given whole -----

std::string Status(const json::Field& f) {
  // In the order of json::FieldStatus.
  static constexpr const char* kNames[] = {"missing", "null", "invalid", "valid"};
  return kNames[static_cast<int>(f.status())];
}

std::string Show(const json::Member<bool>& m) {
  return Status(m.field) + (m.value ? ":true" : ":false");
}
std::string Show(const json::Member<std::string>& m) { return Status(m.field) + ":" + m.value; }
std::string Show(const json::Member<base::Time>& m) {
  return Status(m.field) + ":" + (m.value.IsZero() ? "" : base::FormatRfc3339(m.value));
}

std::string Paging(const IdPaging::Members& m) {
  return "has_more=" + Show(m.has_more) + " first_id=" + Show(m.first_id) +
         " last_id=" + Show(m.last_id);
}
std::string Paging(const CursorPaging::Members& m) { return "next_page=" + Show(m.next_page); }
std::string Paging(const BidirectionalPaging::Members& m) {
  return "next_page=" + Show(m.next_page) + " prev_page=" + Show(m.prev_page);
}
std::string Paging(const ReportPaging::Members& m) {
  return "next_page=" + Show(m.next_page) + " has_more=" + Show(m.has_more) +
         " data_refreshed_at=" + Show(m.data_refreshed_at);
}

// "data=<status>:[<items>] <paging members> extra={<key>:<status>:<raw> ...}".
template <class PageT>
std::string Summary(const PageT& page) {
  std::string out = "data=" + Status(page.DataField()) + ":[";
  for (size_t i = 0; i < page.Data().size(); ++i) {
    if (i > 0) out += ',';
    out += page.Data()[i].RawJSON();
  }
  out += "] " + Paging(page) + " extra={";
  for (const auto& [key, field] : page.ExtraFields()) {
    out += key + ":" + Status(field) + ":" + std::string(field.Raw()) + " ";
  }
  return out + "}";
}

// The summary of a page that UnmarshalJSON filled from `text`, whose RawJSON must be the text;
// "syntax error" when it refused the text as it should.
template <class PageT>
std::string Unmarshal(std::string text) {
  PageT page;
  if (base::Status s = page.UnmarshalJSON(text); !s) {
    const base::Error& error = s.error();
    return error.Is<json::SyntaxError>() ? "syntax error" : error.message();
  }
  EXPECT_EQ(page.RawJSON(), text);
  return Summary(page);
}

TEST(PageUnmarshalTest, EachKindFromText) {
  struct Case {
    const char* name;
    std::string (*unmarshal)(std::string);
    const char* text;
    const char* want;
  } cases[] = {
      {"ids, items as sent, a null id and a key of no member", Unmarshal<Page<>>,
       R"({"data":[{"id":"a"},{"id":"b","n":1.50}],"has_more":true,"first_id":"a",)"
       R"("last_id":null,"note":null,"next_page":"x"})",
       R"(data=valid:[{"id":"a"},{"id":"b","n":1.50}] has_more=valid:true first_id=valid:a )"
       R"(last_id=null: extra={next_page:invalid:"x" note:null:null })"},
      {"ids of the wrong form", Unmarshal<Page<>>,
       R"({"data":{"id":"a"},"has_more":"false","last_id":[]})",
       R"(data=invalid:[] has_more=invalid:false first_id=missing: last_id=invalid: extra={})"},
      {"cursor with white space around it", Unmarshal<PageCursor<>>,
       " \n{\"data\": [ ], \"next_page\": null}\n", "data=valid:[] next_page=null: extra={}"},
      {"cursor with items", Unmarshal<PageCursor<>>,
       R"({"data":[{"id":"x"},[],7],"next_page":"c2","has_more":true})",
       R"(data=valid:[{"id":"x"},[],7] next_page=valid:c2 extra={has_more:invalid:true })"},
      {"both cursors", Unmarshal<BidirectionalPageCursor<>>,
       R"({"data":[{"id":"y"}],"next_page":"n","prev_page":"p"})",
       R"(data=valid:[{"id":"y"}] next_page=valid:n prev_page=valid:p extra={})"},
      {"no previous cursor", Unmarshal<BidirectionalPageCursor<>>,
       R"({"data":null,"next_page":"n"})",
       "data=null:[] next_page=valid:n prev_page=missing: extra={}"},
      {"report refreshed with an offset", Unmarshal<ReportPageCursor<>>,
       R"({"data":[{"cost":1}],"next_page":"r","has_more":false,)"
       R"("data_refreshed_at":"2026-03-04T05:06:07+05:30"})",
       R"(data=valid:[{"cost":1}] next_page=valid:r has_more=valid:false )"
       R"(data_refreshed_at=valid:2026-03-04T05:06:07+05:30 extra={})"},
      {"report refreshed as a date alone", Unmarshal<ReportPageCursor<>>,
       R"({"data":[],"data_refreshed_at":"2026-03-04"})",
       "data=valid:[] next_page=missing: has_more=missing:false "
       "data_refreshed_at=valid:2026-03-04T00:00:00Z extra={}"},
      {"report refreshed at no time", Unmarshal<ReportPageCursor<>>,
       R"({"data":[],"has_more":null,"data_refreshed_at":"soon"})",
       "data=valid:[] next_page=missing: has_more=null:false data_refreshed_at=invalid: "
       "extra={}"},
      {"an array at the top sets no member", Unmarshal<Page<>>, R"([{"id":"a"}])",
       "data=missing:[] has_more=missing:false first_id=missing: last_id=missing: extra={}"},
      {"null at the top sets no member", Unmarshal<PageCursor<>>, "null",
       "data=missing:[] next_page=missing: extra={}"},
      {"a text at the top sets no member", Unmarshal<ReportPageCursor<>>, R"("page")",
       "data=missing:[] next_page=missing: has_more=missing:false data_refreshed_at=missing: "
       "extra={}"},
      {"cut-off text", Unmarshal<PageCursor<>>, R"({"data":[{"id":"a"},)", "syntax error"},
      {"two values", Unmarshal<Page<>>, R"({"data":[]} {"data":[]})", "syntax error"},
      {"no text", Unmarshal<BidirectionalPageCursor<>>, "", "syntax error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.unmarshal(c.text), c.want);
  }
}

// The summary of a page that UnmarshalJSON filled from `first` and then from `second`.
template <class PageT>
std::string UnmarshalTwice(std::string first, std::string second) {
  PageT page;
  EXPECT_TRUE(page.UnmarshalJSON(std::move(first)));
  EXPECT_TRUE(page.UnmarshalJSON(second));
  EXPECT_EQ(page.RawJSON(), second);
  return Summary(page);
}

TEST(PageUnmarshalTest, DecodingAgainKeepsWhatTheTextDoesNotReplace) {
  struct Case {
    const char* name;
    std::string (*unmarshal)(std::string, std::string);
    const char* first;
    const char* second;
    const char* want;
  } cases[] = {
      {"ids null, absent and of the wrong form", UnmarshalTwice<Page<>>,
       R"({"data":[{"id":"a"}],"has_more":true,"first_id":"a","last_id":"a","note":1})",
       R"({"data":[{"id":"b"}],"has_more":null,"first_id":null,"last_id":[],"more":null})",
       R"(data=valid:[{"id":"b"}] has_more=null:true first_id=null:a last_id=invalid:a )"
       R"(extra={more:null:null })"},
      {"ids absent", UnmarshalTwice<Page<>>,
       R"({"data":[{"id":"a"}],"has_more":true,"first_id":"a","last_id":"a"})",
       R"({"data":[{"id":"b"}],"last_id":"b"})",
       R"(data=valid:[{"id":"b"}] has_more=missing:true first_id=missing:a last_id=valid:b )"
       R"(extra={})"},
      {"null cursor", UnmarshalTwice<PageCursor<>>, R"({"data":[{"id":"a"}],"next_page":"c1"})",
       R"({"data":[],"next_page":null})", "data=valid:[] next_page=null:c1 extra={}"},
      {"null and absent cursors", UnmarshalTwice<BidirectionalPageCursor<>>,
       R"({"data":[],"next_page":"n1","prev_page":"p1"})", R"({"data":[],"next_page":null})",
       "data=valid:[] next_page=null:n1 prev_page=missing:p1 extra={}"},
      {"report members null and of the wrong form", UnmarshalTwice<ReportPageCursor<>>,
       R"({"data":[],"next_page":"r1","has_more":true,"data_refreshed_at":"2026-03-04T05:06:07Z"})",
       R"({"data":[],"next_page":null,"has_more":"false","data_refreshed_at":null})",
       "data=valid:[] next_page=null:r1 has_more=invalid:true "
       "data_refreshed_at=null:2026-03-04T05:06:07Z extra={}"},
      {"a report refreshed at no time", UnmarshalTwice<ReportPageCursor<>>,
       R"({"data":[],"data_refreshed_at":"2026-03-04T05:06:07Z"})",
       R"({"data":[],"data_refreshed_at":"soon"})",
       "data=valid:[] next_page=missing: has_more=missing:false "
       "data_refreshed_at=invalid:2026-03-04T05:06:07Z extra={}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.unmarshal(c.first, c.second), c.want);
  }
}

TEST(PageUnmarshalTest, ItemsStayWhenTheNextTextGivesNoArray) {
  struct Case {
    const char* second;
    const char* want;
  } cases[] = {
      {R"({"data":{"id":"c"},"next_page":"n2"})",
       R"(data=invalid:[{"id":"a"},{"id":"b"}] next_page=valid:n2 extra={})"},
      {R"({"data":"c"})", R"(data=invalid:[{"id":"a"},{"id":"b"}] next_page=missing:n1 extra={})"},
      {R"({"data":null})", R"(data=null:[{"id":"a"},{"id":"b"}] next_page=missing:n1 extra={})"},
      {R"({"next_page":"n2"})",
       R"(data=missing:[{"id":"a"},{"id":"b"}] next_page=valid:n2 extra={})"},
      {"[7]", R"(data=missing:[{"id":"a"},{"id":"b"}] next_page=missing:n1 extra={})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    PageCursor<> page;
    ASSERT_TRUE(page.UnmarshalJSON(R"({"data":[{"id":"a"},{"id":"b"}],"next_page":"n1"})"));
    ASSERT_TRUE(page.UnmarshalJSON(c.second));
    EXPECT_EQ(Summary(page), c.want);
    EXPECT_EQ(page.RawJSON(), c.second);

    // The kept items are the ones a walk of the page hands out, though the page's own text
    // is now another.
    AutoPager<PageCursor<>> pager(page, std::nullopt);
    page = PageCursor<>();
    ASSERT_TRUE(pager.Next());
    EXPECT_EQ(pager.Current().RawJSON(), R"({"id":"a"})");
  }
}

TEST(PageUnmarshalTest, DecodingAgainKeepsTheRequestAndRefusedTextChangesNothing) {
  auto cfg = std::make_shared<const RequestConfig>();
  auto res = std::make_shared<Reply>();
  Page<> page;
  ASSERT_TRUE(page.UnmarshalJSON(R"({"data":[{"id":"a"},{"id":"b"}],"has_more":true})"));
  page.SetPageConfig(cfg, res);

  ASSERT_TRUE(page.UnmarshalJSON(R"({"data":[{"id":"c"}],"last_id":"c"})"));
  EXPECT_EQ(page.config(), cfg.get());
  EXPECT_EQ(page.reply(), res);

  ASSERT_FALSE(page.UnmarshalJSON(R"({"data":[)"));
  EXPECT_EQ(page.RawJSON(), R"({"data":[{"id":"c"}],"last_id":"c"})");
  EXPECT_EQ(Summary(page), R"(data=valid:[{"id":"c"}] has_more=missing:true first_id=missing: )"
                           R"(last_id=valid:c extra={})");
}

TEST(PageUnmarshalTest, AnItemOutlivesTheNextDecodeOfItsPage) {
  Page<> page;
  ASSERT_TRUE(page.UnmarshalJSON(R"({"data":[{"id":"first","n":1}],"has_more":true})"));
  auto item = page.Data()[0];
  ASSERT_TRUE(page.UnmarshalJSON(R"({"data":[{"id":"second"}],"has_more":false})"));
  EXPECT_EQ(item.RawJSON(), R"({"id":"first","n":1})");
  ASSERT_EQ(page.Data().size(), 1u);
  EXPECT_EQ(page.Data()[0].RawJSON(), R"({"id":"second"})");
}

TEST(PageUnmarshalTest, ItemsOutliveTheCallersText) {
  // The page keeps the text: its items stay readable after the caller's string is gone.
  PageCursor<> page;
  {
    std::string text = R"({"data":[{"id":"kept"}],"next_page":"n"})";
    ASSERT_TRUE(page.UnmarshalJSON(text));
  }
  PageCursor<> copy = page;
  page = PageCursor<>();
  ASSERT_EQ(copy.Data().size(), 1u);
  EXPECT_EQ(copy.Data()[0].RawJSON(), R"({"id":"kept"})");
  EXPECT_EQ(copy.next_page.field.Raw(), R"("n")");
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
