// The attribute builders of an API-call span: per-name request attributes, reply-body fields,
// server and URL attributes, and the query filter that keeps unnamed parameters off a span.
#include "kiv/telemetry/span_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::telemetry {
namespace {

// "key=value" for each attribute, in order; lists as [a,b], booleans as true/false.
std::vector<std::string> Flat(const Attributes& attrs) {
  // get_if gives null unless the variant holds that type, so at most one of the branches below
  // sets v. A type without a branch would print as an empty value.
  std::vector<std::string> out;
  for (const Attribute& a : attrs) {
    std::string v;
    if (const auto* s = std::get_if<std::string>(&a.value)) v = *s;
    if (const auto* b = std::get_if<bool>(&a.value)) v = *b ? "true" : "false";
    // The suffix keeps types apart: the integer 7 prints as 7i and the string "7" as 7, so a value
    // recorded with the wrong type fails the comparison.
    if (const auto* i = std::get_if<int64_t>(&a.value)) v = std::to_string(*i) + "i";
    if (const auto* d = std::get_if<double>(&a.value)) v = std::to_string(*d) + "f";
    if (const auto* l = std::get_if<std::vector<std::string>>(&a.value)) {
      v = "[";
      // The comma goes before each element but the first, so an empty list prints as [] and two
      // elements as [a,b].
      for (size_t k = 0; k < l->size(); ++k) v += (k ? "," : "") + (*l)[k];
      v += "]";
    }
    out.push_back(a.key + "=" + v);
  }
  return out;
}

using Want = std::vector<std::string>;

TEST(SpanTablesTest, RequestAttributesOfAName) {
  http::Headers two;
  // Header names match in any letter case, so both lines feed one list. Each value is split at
  // commas and trimmed, which gives tag-a, tag-b, tag-c in the order added.
  two.Add("Quorvelid-Beta", "tag-a, tag-b");
  two.Add("quorvelid-beta", "tag-c");
  http::Headers blank;
  // Nothing but separators: after splitting and trimming no tag is left, and the attribute is
  // dropped rather than recorded as an empty list.
  blank.Add("quorvelid-beta", " , ,");
  const std::string create = "quorvelid.messages.create";
  // The last argument is the stream flag. When it is false the attribute is absent, not recorded
  // as false.
  EXPECT_EQ(Flat(SpanRequestAttributes(create, two, false)),
            (Want{"gen_ai.operation.name=chat", "quorvelid.beta=[tag-a,tag-b,tag-c]"}));
  EXPECT_EQ(Flat(SpanRequestAttributes(create, blank, true)),
            (Want{"gen_ai.operation.name=chat", "gen_ai.request.stream=true"}));
  // Another name has no table: no constants, no headers, never the stream flag.
  EXPECT_EQ(Flat(SpanRequestAttributes("quorvelid.messages.count_tokens", two, true)), Want{});
}

TEST(SpanTablesTest, ReplyBodyAttributes) {
  struct Case {
    const char* name;
    std::string span_name;
    std::string reply;
    Want want;
  };
  const std::string create = "quorvelid.messages.create";
  // Attributes come in the builder's own order, not the reply's: in the second row service_tier
  // stands before cache_creation in the body but comes after it on the span. That row also shows
  // values being skipped one by one: the empty model, the string "7" and the null add nothing,
  // while the nested counts 4 and 3 are still read.
  const Case cases[] = {
      {"no usage",
       create,
       R"({"stop_reason":"end_turn","model":"m","id":"msg_1","type":"x"})",
       {"quorvelid.message.stop_reason=end_turn", "gen_ai.response.model=m",
        "gen_ai.response.id=msg_1"}},
      {"empty model, counts of the wrong type",
       create,
       R"({"id":"msg_1","model":"","usage":{"output_tokens":"7","cache_read_input_tokens":null,
           "service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":4},
           "output_tokens_details":{"thinking_tokens":3}}})",
       {"gen_ai.response.id=msg_1", "quorvelid.usage.cache_creation.ephemeral_1h_input_tokens=4i",
        "quorvelid.response.service_tier=standard", "gen_ai.usage.reasoning.output_tokens=3i"}},
      {"one member feeds several rows",
       create,
       R"({"usage":{"output_tokens":7,"cache_creation_input_tokens":2,"cache_read_input_tokens":5}})",
       {"gen_ai.usage.cache_write.input_tokens=2i", "gen_ai.usage.cache_read.input_tokens=5i",
        "gen_ai.usage.output_tokens=7i"}},
      {"session with a model",
       "quorvelid.sessions.create",
       R"({"agent":{"model":{"id":"m-1"},"name":"helper"}})",
       {"gen_ai.agent.name=helper", "gen_ai.request.model=m-1"}},
      {"session without a model",
       "quorvelid.sessions.create",
       R"({"agent":{"name":"helper"}})",
       {"gen_ai.agent.name=helper"}},
      {"count tokens",
       "quorvelid.messages.count_tokens",
       R"({"input_tokens":12})",
       {"quorvelid.message.count_tokens.input_tokens=12i"}},
      {"not an object", create, R"(["id"])", {}},
      {"no table", "quorvelid.models.retrieve", R"({"id":"m"})", {}},
  };
  for (const Case& c : cases) {
    json::Document doc = json::Document::Parse(c.reply);
    EXPECT_EQ(Flat(ResponseBodyAttributes(c.span_name, doc.root())), c.want) << c.name;
  }
}

TEST(SpanTablesTest, ServerAttributes) {
  struct Case {
    const char* url;
    Want want;
  };
  // Without a port in the URL the scheme supplies it, 443 for https and 80 for http. An IPv6 host
  // loses its brackets, so [::1] is recorded as ::1.
  const Case cases[] = {
      {"https://api.example.com", {"server.address=api.example.com", "server.port=443i"}},
      {"http://api.example.com/v1/", {"server.address=api.example.com", "server.port=80i"}},
      {"http://127.0.0.1:8080/", {"server.address=127.0.0.1", "server.port=8080i"}},
      {"https://[::1]:9443/", {"server.address=::1", "server.port=9443i"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Flat(ServerAttributes(c.url)), c.want) << c.url;
}

TEST(SpanTablesTest, DefinedQueryKeepsOnlyNamedParameters) {
  struct Case {
    const char* raw;
    std::vector<std::string> names;
    const char* want;
  };
  // Names are compared in decoded form but kept pairs are copied as written. So ids%5B%5D and
  // ids[] both match "ids" and keep their spelling, idsx does not match, and path+prefix matches
  // "path prefix". Empty pieces between ampersands vanish, a key without "=" is kept, and %zz, not
  // a valid escape, is dropped even though it is named.
  const Case cases[] = {
      {"limit=10&after_id=x&page=2", {"limit", "page"}, "limit=10&page=2"},
      {"ids%5B%5D=a&ids[]=b&idsx=c", {"ids"}, "ids%5B%5D=a&ids[]=b"},
      {"&&limit=1&", {"limit"}, "limit=1"},
      {"%zz=1&limit=2", {"limit", "%zz"}, "limit=2"},
      {"path+prefix=a&flag", {"path prefix", "flag"}, "path+prefix=a&flag"},
      {"after_id=x", {"limit"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DefinedQuery(c.raw, c.names), c.want) << c.raw;
}

TEST(SpanTablesTest, URLAttributesHideContentQueries) {
  // query lists the parameters that may be recorded, content_query those of them that hold
  // content, and content tells whether capturing content is on.
  struct Case {
    const char* name;
    const char* url;
    std::vector<std::string> query, content_query;
    bool content;
    Want want;
  };
  const std::vector<std::string> memory = {"depth", "limit", "page", "path_prefix"};
  // One hidden name removes the whole query. In the first row page is content, so limit=5 goes as
  // well, and so does url.full, which would repeat it. In the fourth row email is not a listed
  // name; it is filtered out before the content check, and limit=1 stays. In the last row nothing
  // is hidden, so url.full remains, without u:pw@, other=1 and #top, while url.query is absent
  // because no parameter is left. The escaped %2F in a path is kept as written.
  const Case cases[] = {
      {"content off hides an operation's content name",
       "https://h/v1/memory_stores/ms%2F1/memories?limit=5&page=abc",
       memory,
       {"page"},
       false,
       {"url.scheme=https", "url.path=/v1/memory_stores/ms%2F1/memories"}},
      {"content on records it",
       "https://h/v1/memory_stores/ms%2F1/memories?limit=5&page=abc",
       memory,
       {"page"},
       true,
       {"url.scheme=https", "url.path=/v1/memory_stores/ms%2F1/memories",
        "url.query=limit=5&page=abc",
        "url.full=https://h/v1/memory_stores/ms%2F1/memories?limit=5&page=abc"}},
      {"an always-content name hides on its own",
       "https://h/v1/m?path_prefix=secret",
       memory,
       {},
       false,
       {"url.scheme=https", "url.path=/v1/m"}},
      {"a content name that is not recorded hides nothing",
       "https://h/v1/m?limit=1&email=a%40b",
       {"limit"},
       {},
       false,
       {"url.scheme=https", "url.path=/v1/m", "url.query=limit=1",
        "url.full=https://h/v1/m?limit=1"}},
      {"no named parameter, no user info, no fragment",
       "http://u:pw@h:8080/v1/x?other=1#top",
       {"limit"},
       {},
       false,
       {"url.scheme=http", "url.path=/v1/x", "url.full=http://h:8080/v1/x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flat(URLAttributes(c.url, c.query, c.content_query, c.content)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace kiv::telemetry
