// The accessors of Messages request unions: each answers from the set member when that member
// carries the field, a type from its constant when left empty, an optional value only when it
// holds one, and a field held in different types by different members through an accessor
// record.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <kiv/api/messages_block_params.h>
#include <kiv/api/messages_citations.h>
#include <kiv/api/messages_documents.h>

namespace {

TEST(UnionAccessorsTest, TypeComesFromTheConstantWhenLeftEmpty) {
  kiv::api::TextCitationParamUnion citation;
  EXPECT_FALSE(citation.GetType());  // no member set
  citation.of_char_location = kiv::api::CitationCharLocationParam{};
  EXPECT_EQ(citation.GetType(), "char_location");
  kiv::api::DocumentBlockParamSourceUnion source;
  source.of_base64 = kiv::api::Base64PDFSourceParam{};
  EXPECT_EQ(source.GetMediaType(), "application/pdf");
}

TEST(UnionAccessorsTest, AnswersOnlyFromAMemberThatCarriesTheField) {
  kiv::api::TextCitationParamUnion citation;
  kiv::api::CitationWebSearchResultLocationParam web;
  web.title = std::string("Oslo weather");
  web.cited_text = "4 degrees";
  citation.of_web_search_result_location = web;
  // The web search member has a title but no document title.
  EXPECT_EQ(citation.GetDocumentTitle(), nullptr);
  ASSERT_NE(citation.GetTitle(), nullptr);
  EXPECT_EQ(*citation.GetTitle(), "Oslo weather");
  EXPECT_EQ(citation.GetStartCharIndex(), nullptr);
  // A plain field can be written through.
  *citation.GetCitedText() = "5 degrees";
  EXPECT_EQ(citation.of_web_search_result_location->cited_text, "5 degrees");
}

TEST(UnionAccessorsTest, OptionalValueAnswersOnlyWhenItHoldsOne) {
  kiv::api::TextCitationParamUnion citation;
  kiv::api::CitationCharLocationParam chars;
  chars.document_title = kiv::json::Opt<std::string>::Null();
  citation.of_char_location = chars;
  EXPECT_EQ(citation.GetDocumentTitle(), nullptr);
  citation.of_char_location->document_title = std::string("Report");
  ASSERT_NE(citation.GetDocumentTitle(), nullptr);
  EXPECT_EQ(*citation.GetDocumentTitle(), "Report");
}

TEST(UnionAccessorsTest, AccessorRecordHoldsTheFieldOfTheSetMember) {
  kiv::api::ToolResultBlockParamContentUnion content;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(content.GetSource().AsAny()));

  // A search result's source is its text.
  kiv::api::SearchResultBlockParam result;
  result.source = "https://example.test/a";
  content.of_search_result = result;
  auto text_source = content.GetSource().AsAny();
  ASSERT_TRUE(std::holds_alternative<const std::string*>(text_source));
  EXPECT_EQ(*std::get<const std::string*>(text_source), "https://example.test/a");

  // An image's source is a union: the record holds that union's set member.
  content = {};
  kiv::api::ImageBlockParam image;
  kiv::api::Base64ImageSourceParam base64;
  base64.data = "aGk=";
  image.source.of_base64 = base64;
  content.of_image = image;
  auto image_source = content.GetSource().AsAny();
  ASSERT_TRUE(std::holds_alternative<kiv::api::ImageBlockParamSourceUnion::Any>(image_source));
  auto member = std::get<kiv::api::ImageBlockParamSourceUnion::Any>(image_source);
  ASSERT_TRUE(std::holds_alternative<const kiv::api::Base64ImageSourceParam*>(member));
  EXPECT_EQ(std::get<const kiv::api::Base64ImageSourceParam*>(member)->data, "aGk=");
}

TEST(UnionAccessorsTest, AccessorRecordAnswersFromTheValueItHolds) {
  kiv::api::ContentBlockParamUnion block;
  kiv::api::DocumentBlockParam document;
  kiv::api::PlainTextSourceParam text;
  text.data = "plain words";
  document.source.of_text = text;
  document.citations.enabled = true;
  block.of_document = document;

  kiv::api::contentBlockParamUnionSource source = block.GetSource();
  ASSERT_NE(source.GetData(), nullptr);
  EXPECT_EQ(*source.GetData(), "plain words");
  EXPECT_EQ(source.GetMediaType(), "text/plain");
  EXPECT_EQ(source.GetType(), "text");
  EXPECT_EQ(source.GetURL(), nullptr);  // only URL sources have one
  ASSERT_NE(block.GetCitations().GetEnabled(), nullptr);
  EXPECT_TRUE(*block.GetCitations().GetEnabled());

  // A text block's citations are a list, which has no enabled flag.
  block = {};
  block.of_text = kiv::api::TextBlockParam{};
  EXPECT_EQ(block.GetCitations().GetEnabled(), nullptr);
  // Nothing set: the record holds nothing and answers nothing.
  block = {};
  EXPECT_EQ(block.GetSource().GetData(), nullptr);
  EXPECT_FALSE(block.GetSource().GetType());
}

}  // namespace
