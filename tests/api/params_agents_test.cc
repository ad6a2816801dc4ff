// The small request records of the managed-agents areas and of telemetry destinations: the key
// order a request writes (constants last, url before type), the metadata slot on one of them,
// and reading one back from the JSON that a client stored.
#include <gtest/gtest.h>

#include <string>

#include <kiv/api/agents.h>
#include <kiv/api/organization_params.h>
#include <kiv/api/sessions.h>
#include <kiv/api/vaults.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/param_meta.h>

namespace kiv::api {
namespace {

using json::ExtraValue;

std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

TEST(ManagedAgentsParamsTest, KeysInRequestOrder) {
  BetaManagedAgentsUserLocationParam country_only;
  country_only.country = std::string("JP");
  BetaManagedAgentsUserLocationParam null_city = country_only;
  null_city.city = json::Opt<std::string>::Null();

  BetaManagedAgentsURLImageSourceParam image;
  image.url = "https://img.example/a.png";
  BetaManagedAgentsPlainTextDocumentSourceParam text;
  text.data = "notes";
  BetaManagedAgentsWebFetchURLSourceToolReferenceParam tool;
  tool.name = "web_search";

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      // The response form has type first; the request form writes it after the strings.
      {"location", Encode(country_only), R"({"country":"JP","type":"approximate"})"},
      {"location null city", Encode(null_city),
       R"({"city":null,"country":"JP","type":"approximate"})"},
      {"url image", Encode(image), R"({"url":"https://img.example/a.png","type":"url"})"},
      // A required text is written even when left empty.
      {"url document empty", Encode(BetaManagedAgentsURLDocumentSourceParam{}),
       R"({"url":"","type":"url"})"},
      {"file image", Encode(BetaManagedAgentsFileImageSourceParam{}),
       R"({"file_id":"","type":"file"})"},
      {"plain text", Encode(text), R"({"data":"notes","media_type":"text/plain","type":"text"})"},
      {"file rubric", Encode(BetaManagedAgentsFileRubricParams{}),
       R"({"file_id":"","type":"file"})"},
      {"source all", Encode(BetaManagedAgentsWebFetchURLSourceAllParam{}), R"({"type":"all"})"},
      {"source none", Encode(BetaManagedAgentsWebFetchURLSourceNoneParam{}), R"({"type":"none"})"},
      {"tool reference", Encode(tool), R"({"name":"web_search","type":"tool_reference"})"},
      {"auth none", Encode(BetaManagedAgentsTokenEndpointAuthNoneParam{}), R"({"type":"none"})"},
      {"all workspaces", Encode(BetaTelemetryDestinationWorkspacesAllParams{}),
       R"({"type":"all"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ManagedAgentsParamsTest, MetadataSlotDecides) {
  BetaManagedAgentsFileDocumentSourceParam doc;
  doc.file_id = "file_1";

  BetaManagedAgentsFileDocumentSourceParam null_doc = doc;
  null_doc.meta.SetNull();
  // What a reply converted to its request form carries: the received text, compacted.
  BetaManagedAgentsFileDocumentSourceParam received = doc;
  received.meta.SetOverride(R"({ "type" : "file", "file_id" : "file_9" })");
  BetaManagedAgentsFileDocumentSourceParam edited = doc;
  edited.meta.SetExtraFields({{"type", ExtraValue::Omit()},
                              {"file_id", ExtraValue::Raw(R"("file_2")")},
                              {"a.b", ExtraValue::Raw("true")}});

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"null", Encode(null_doc), "null"},
      {"override", Encode(received), R"({"type":"file","file_id":"file_9"})"},
      // A replaced member keeps its place; a dotted name is one top-level key.
      {"extras", Encode(edited), R"({"file_id":"file_2","a.b":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ManagedAgentsParamsTest, ReadsBackWhatItWrites) {
  BetaManagedAgentsUserLocationParam loc;
  ASSERT_TRUE(loc.UnmarshalJSON(R"({"type":"approximate","city":null,"region":"Kanto",)"
                                R"("unknown":1})")
                  .has_value());
  EXPECT_TRUE(loc.city.IsNull());
  EXPECT_EQ(loc.region, json::Opt<std::string>(std::string("Kanto")));
  EXPECT_TRUE(loc.country.IsZero());
  // Read back and written again, in the request order, the unknown key kept after them.
  EXPECT_EQ(Encode(loc), R"({"city":null,"region":"Kanto","type":"approximate","unknown":1})");
}

}  // namespace
}  // namespace kiv::api
