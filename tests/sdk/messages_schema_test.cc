// Reducing a caller's JSON Schema to the keywords the service accepts.
#include <gtest/gtest.h>

#include <string>

#include <kiv/sdk/messages/schema.h>

namespace kiv::sdk::messages {
namespace {

// One row of the reduction table. The reduced text is compared character for character, so key
// order and spacing count as part of the expected result.
struct Case {
  const char* what;
  const char* schema;
  const char* reduced;
};

// Each row goes through ReduceSchema on its own. A keyword that has to move is written as "{name:
// value}" at the end of the description: "File" with format regex becomes "File", a blank line,
// then "{format: regex}". With no description, or an empty one, the braces stand alone.
TEST(ReduceSchemaTest, KeepsSupportedKeywordsAndDescribesTheRest) {
  // The literals are raw strings, so \n in an expected description is the two-character JSON
  // escape, not a line break.
  const Case cases[] = {
      {"supported format stays", R"({"type":"string","format":"email"})",
       R"({"type":"string","format":"email"})"},
      {"unsupported format moves into the description",
       R"({"type":"string","format":"regex","description":"File"})",
       R"({"type":"string","description":"File\n\n{format: regex}"})"},
      {"an empty description counts as none",
       R"({"type":"string","format":"regex","description":""})",
       R"({"type":"string","description":"{format: regex}"})"},
      {"minItems above one moves", R"({"type":"array","items":{"type":"integer"},"minItems":3})",
       R"({"type":"array","items":{"type":"integer"},"description":"{minItems: 3}"})"},
      {"minItems of one stays", R"({"type":"array","minItems":1})",
       R"({"type":"array","minItems":1})"},
      {"objects with properties are closed",
       R"({"type":"object","properties":{"a":{"type":"string","maxLength":4}},"additionalProperties":true})",
       R"({"type":"object","properties":{"a":{"type":"string","description":"{maxLength: 4}"}},"additionalProperties":false})"},
      {"bare objects gain empty properties", R"({"type":"object"})",
       R"({"type":"object","properties":{},"additionalProperties":false})"},
      {"oneOf is dropped when anyOf is there",
       R"({"anyOf":[{"type":"string"}],"oneOf":[{"type":"integer"}]})",
       R"({"anyOf":[{"type":"string"}]})"},
      {"oneOf becomes anyOf; emptied entries go",
       R"({"oneOf":[{"type":"null"},{"description":"nothing"}]})",
       R"({"anyOf":[{"type":"null"}]})"},
      {"a node without a type is emptied", R"({"description":"only words"})", "{}"},
      {"unsupported keywords in byte order",
       R"({"type":"integer","minimum":1,"maximum":9,"$schema":"https://json-schema.org/draft/2020-12/schema"})",
       R"({"type":"integer","description":"{$schema: https://json-schema.org/draft/2020-12/schema, maximum: 9, minimum: 1}"})"},
      {"numbers are written as read", R"({"type":"number","multipleOf":1.50,"examples":[2.0,1e3]})",
       R"({"type":"number","description":"{examples: [2,1000], multipleOf: 1.5}"})"},
      {"a reference keeps only itself", R"({"$ref":"#/$defs/a","description":"x"})",
       R"({"$ref":"#/$defs/a"})"},
  };
  for (const Case& c : cases) {
    // The result must be tested before it is dereferenced, hence the ASSERT: a row that fails to
    // reduce ends the test, while a mere mismatch lets the later rows run.
    auto reduced = ReduceSchema(c.schema);
    ASSERT_TRUE(reduced) << c.what;
    EXPECT_EQ(*reduced, c.reduced) << c.what;
  }
  // Text that does not parse gives a failed result rather than an empty schema.
  EXPECT_FALSE(ReduceSchema("{nope"));
}

// The lookup passes over blocks of other types and stops at the first text block, so the later "x"
// is ignored. The text comes back with its JSON escapes resolved.
TEST(StructuredOutputTest, FirstTextBlockOnly) {
  EXPECT_EQ(
      StructuredOutputText(
          R"({"content":[{"type":"tool_use"},{"type":"text","text":"{\"a\":1}"},{"type":"text","text":"x"}]})")
          .value(),
      R"({"a":1})");
  // A reply without a text block is an error, not an empty string.
  auto none = StructuredOutputText(R"({"content":[{"type":"tool_use"}]})");
  ASSERT_FALSE(none);
  EXPECT_EQ(
      none.error().message(),
      "quorvelid: failed to parse structured output: no text content block found in response");
}

}  // namespace
}  // namespace kiv::sdk::messages
