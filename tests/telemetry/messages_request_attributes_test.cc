// The request attributes of the Messages spans, read from the body as sent: what a create, a
// token count and a batch create record, and what they leave out.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <kiv/telemetry/messages_span.h>

namespace kiv::telemetry {
namespace {

// The attributes as "key=value" lines, in their order.
std::string Lines(const Attributes& attrs) {
  // Turning the list into one string lets a single comparison check keys, values, order and count.
  // A value that is neither a string nor an int64_t prints as nothing after the =, so such an
  // attribute still shows up by its key.
  std::string out;
  for (const Attribute& a : attrs) {
    out += a.key + "=";
    if (const auto* s = std::get_if<std::string>(&a.value)) out += *s;
    if (const auto* i = std::get_if<int64_t>(&a.value)) out += std::to_string(*i);
    out += "\n";
  }
  return out;
}

// The span name picks what is read: a create reads the request settings, a token count the model
// alone, a batch create the number of entries in requests, and models.list nothing, even with a
// model in the body.
TEST(MessagesRequestAttributesTest, ReadFromTheBodyAsSent) {
  // Zero and missing differ: a max_tokens of 0 is recorded as 0, but an absent model gives no
  // line, and neither does an empty one in a count. A batch body without requests still records 0.
  // The lines do not follow the body's order: output_format comes after max_tokens there but gives
  // the first line.
  struct Case {
    const char* what;
    const char* span;
    const char* body;
    const char* attributes;
  } cases[] = {
      {"a bare create records only its max_tokens", "quorvelid.messages.create",
       R"({"max_tokens":0,"messages":[]})", "gen_ai.request.max_tokens=0\n"},
      {"every request attribute", "quorvelid.messages.create",
       R"({"model":"m","max_tokens":5,"output_config":{"effort":"high"},"service_tier":"auto",)"
       R"("thinking":{"type":"enabled","budget_tokens":1024}})",
       "gen_ai.request.model=m\ngen_ai.request.max_tokens=5\n"
       "gen_ai.request.reasoning.level=high\nquorvelid.request.service_tier=auto\n"
       "quorvelid.thinking.type=enabled\nquorvelid.thinking.budget_tokens=1024\n"},
      {"adaptive thinking has no budget", "quorvelid.messages.create",
       R"({"max_tokens":5,"thinking":{"type":"adaptive"}})",
       "gen_ai.request.max_tokens=5\nquorvelid.thinking.type=adaptive\n"},
      {"an output format marks structured output", "quorvelid.messages.create",
       R"({"max_tokens":5,"output_format":{"type":"json_schema","schema":{}}})",
       "gen_ai.output.type=json\ngen_ai.request.max_tokens=5\n"},
      {"a count without a model records nothing", "quorvelid.messages.count_tokens",
       R"({"model":"","messages":[],"max_tokens":5})", ""},
      {"a count records its model alone", "quorvelid.messages.count_tokens",
       R"({"model":"m","max_tokens":5})", "gen_ai.request.model=m\n"},
      {"a batch counts its requests", "quorvelid.messages.batches.create",
       R"({"requests":[{"custom_id":"a"},{"custom_id":"b"},{"custom_id":"c"}]})",
       "quorvelid.message.batch.request_count=3\n"},
      {"an empty batch counts none", "quorvelid.messages.batches.create", R"({"requests":[]})",
       "quorvelid.message.batch.request_count=0\n"},
      {"a batch body without requests counts none", "quorvelid.messages.batches.create", "{}",
       "quorvelid.message.batch.request_count=0\n"},
      {"other spans record nothing", "quorvelid.models.list", R"({"model":"m"})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lines(MessagesRequestAttributes(c.span, c.body)), c.attributes) << c.what;
  }
}

}  // namespace
}  // namespace kiv::telemetry
