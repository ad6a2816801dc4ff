// The six tools' definitions exactly as the model receives them, and the refusals a malformed
// input gets, so that a change to how the tools are described or parsed cannot alter either.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <kiv/api/agent_tools.h>
#include <kiv/json/document.h>

#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// Holds the built-in tools to exact text at both ends: the definition a model is given and the
// refusal a bad call gets back. Two tests build a toolset on a default context and compare it by
// position, first with literal names, descriptions and serialized schemas, then with the SDK's
// input records once both sides are reduced to a Shape. The last test uses the fixture's toolset
// and finds each tool by name, so table order matters in the first two and not there.
TEST(ToolDefinitionsTest, NamesDescriptionsAndSchemasAreTheseBytes) {
  // Adjacent literals are joined before the comparison, so the line breaks in this table are not
  // part of the expected bytes. A space just before a closing quote or delimiter is, as in "file
  // to read, " followed by "rooted at the workdir".
  struct Golden {
    std::string_view name, description, schema;
  } golden[] = {
      {"bash",
       "Run a bash command in a persistent shell. State (cwd, env vars) persists across calls.",
       R"({"properties":{"command":{"type":"string","description":"The command to run"},)"
       R"("restart":{"type":"boolean","description":"Restart the persistent shell before running"},)"
       R"("timeout_ms":{"type":"integer","description":"Per-call timeout in milliseconds"}},)"
       R"("type":"object"})"},
      {"read", "Read a UTF-8 text, image, or PDF file rooted at the workdir.",
       R"({"properties":{"file_path":{"type":"string","description":"Path of the file to read, )"
       R"(rooted at the workdir (absolute paths inside it are allowed)."},)"
       R"("view_range":{"type":"array","items":{"type":"integer"},)"
       R"("description":"[start_line, end_line] 1-indexed inclusive"}},)"
       R"("required":["file_path"],"type":"object"})"},
      {"write",
       "Write a UTF-8 text file rooted at the workdir, creating parent directories as needed.",
       R"({"properties":{"file_path":{"type":"string","description":"Path of the file to write, )"
       R"(rooted at the workdir (absolute paths inside it are allowed)."},)"
       R"("content":{"type":"string","description":"Full file contents to write."}},)"
       R"("required":["file_path","content"],"type":"object"})"},
      {"edit",
       "Replace a unique occurrence of old_string with new_string in a file (set replace_all to "
       "replace every occurrence).",
       R"({"properties":{"file_path":{"type":"string","description":"Path of the file to edit, )"
       R"(rooted at the workdir (absolute paths inside it are allowed)."},)"
       R"("old_string":{"type":"string","description":"Substring to find and replace."},)"
       R"("new_string":{"type":"string","description":"Replacement text."},)"
       R"("replace_all":{"type":"boolean","description":"Replace every occurrence instead of )"
       R"(requiring a unique match."}},)"
       R"("required":["file_path","old_string","new_string"],"type":"object"})"},
      {"glob", "List paths matching a glob pattern (e.g. **/*.py), newest first.",
       R"({"properties":{"pattern":{"type":"string","description":"Glob pattern, e.g. **/*.py )"
       R"((** matches any depth)."},)"
       R"("path":{"type":"string","description":"Directory to search in. Defaults to the )"
       R"(workdir."}},"required":["pattern"],"type":"object"})"},
      {"grep",
       "Search file contents for a regex. Uses ripgrep if available, otherwise a built-in walker.",
       R"({"properties":{"pattern":{"type":"string","description":"Regular expression to search )"
       R"(for."},)"
       R"("path":{"type":"string","description":"Directory to search in. Defaults to the )"
       R"(workdir."}},"required":["pattern"],"type":"object"})"},
  };
  // A fatal assertion in a lambda returns from the lambda only, so when one schema fails to
  // serialize the loop below still goes on to the remaining tools.
  auto expect_golden = [](const Tool& tool, const Golden& want) {
    EXPECT_EQ(tool.Name(), want.name);
    EXPECT_EQ(tool.Description(), want.description) << want.name;
    std::string schema;
    ASSERT_TRUE(tool.InputSchema().AppendJSON(&schema));
    // This compares text and not parsed JSON, so the order of members counts: "properties" must
    // come before "type", and in the write tool "file_path" before "content".
    EXPECT_EQ(schema, want.schema) << want.name;
  };
  // The context is declared before the list built from its address, so it is destroyed after that
  // list.
  AgentToolContext env;
  ToolList tools = BetaAgentToolset20260401(&env);
  // This has to stop the test on a mismatch, because the loop indexes golden with the toolset's
  // positions and a longer toolset would read past the array.
  ASSERT_EQ(tools.size(), std::size(golden));
  for (size_t i = 0; i < tools.size(); ++i) expect_golden(*tools[i], golden[i]);
  // The edit tool can also be built alone and must then give the same definition. Index 3 is the
  // edit row, so moving rows in the table means changing this index too.
  expect_golden(*BetaEditTool(&env), golden[3]);
  CloseAll(tools);
}

// Each member's JSON type, and whether it is required, keyed by member.
using Shape = std::map<std::string, std::pair<std::string, bool>>;

// Reduces a schema to member names, types and required flags in two passes: the properties fill in
// the types, then the required list turns flags on. Descriptions are dropped, and the map sorts by
// key, so neither wording nor member order affects a comparison.
Shape ShapeOfSchema(const api::BetaToolInputSchemaParam& schema) {
  Shape shape;
  json::Document props = json::Document::Parse(schema.properties.text);
  for (json::View p : props.root()) {
    std::string type = p.Get("type").String();
    // The element type is folded into the name, so view_range, an array whose items are integers,
    // becomes "array of integer", the same spelling ShapeOfRecord builds.
    if (type == "array") type += " of " + p.Get("items").Get("type").String();
    shape[p.key()] = {type, false};
  }
  // A schema may have no required list, as with bash, whose expected text above has none; every
  // flag then stays false.
  for (const std::string& key : schema.required.value_or(std::vector<std::string>{})) {
    // Indexing adds an entry when the key is new, so a required name with no matching property
    // ends up with an empty type. ShapeOfRecord never produces an empty type, so the two shapes
    // then differ instead of the stray name being lost.
    shape[key].second = true;
  }
  return shape;
}

// Gives a scalar kind its JSON Schema name. Lists are taken apart by the caller, which passes the
// element kind here. Any other kind becomes "unexpected", which is no schema type, so it shows up
// as a mismatch in the comparison.
std::string SchemaType(json::ValueKind kind) {
  switch (kind) {
    case json::ValueKind::kString:
      return "string";
    case json::ValueKind::kBool:
      return "boolean";
    case json::ValueKind::kInt:
      return "integer";
    default:
      return "unexpected";
  }
}

// The record side of the comparison: each field descriptor already carries its key, kind and
// required flag, so one pass is enough. A required text field named file_path gives {"file_path",
// {"string", true}}.
Shape ShapeOfRecord(const json::TypeDesc& desc) {
  Shape shape;
  for (const json::FieldDesc& f : desc.fields) {
    std::string type =
        f.kind == json::ValueKind::kList ? "array of " + SchemaType(f.element) : SchemaType(f.kind);
    shape[std::string(f.key)] = {type, f.required};
  }
  return shape;
}

// The SDK's public input records describe the same inputs that the tools accept.
TEST(ToolDefinitionsTest, SchemasAgreeWithTheSDKInputRecords) {
  // Rows are matched to tools by index, so this order must follow the toolset's: bash, read,
  // write, edit, glob, grep.
  const json::TypeDesc* records[] = {
      &api::BetaManagedAgentsAgentToolset20260401BashInput::Desc(),
      &api::BetaManagedAgentsAgentToolset20260401ReadInput::Desc(),
      &api::BetaManagedAgentsAgentToolset20260401WriteInput::Desc(),
      &api::BetaManagedAgentsAgentToolset20260401EditInput::Desc(),
      &api::BetaManagedAgentsAgentToolset20260401GlobInput::Desc(),
      &api::BetaManagedAgentsAgentToolset20260401GrepInput::Desc(),
  };
  AgentToolContext env;
  ToolList tools = BetaAgentToolset20260401(&env);
  ASSERT_EQ(tools.size(), std::size(records));
  for (size_t i = 0; i < tools.size(); ++i) {
    // Both sides are whole maps, so a member present on only one side fails just as a differing
    // type or flag does.
    EXPECT_EQ(ShapeOfSchema(tools[i]->InputSchema()), ShapeOfRecord(*records[i]))
        << tools[i]->Name();
  }
  CloseAll(tools);
}

// Every input here is refused before any path is resolved or any file touched.
TEST_F(ToolsTest, MalformedInputsGetTheseRefusals) {
  // Each text is the entire message. Input that cannot be read into the tool's members starts with
  // "invalid <tool> input:", while input that was read but lacks a needed value starts with
  // "<tool>:".
  struct Case {
    std::string_view tool, input, text;
  } cases[] = {
      // What is not one JSON object (null counts as an empty one).
      {"read", "", "invalid read input: unexpected end of JSON input"},
      {"read", "{", "invalid read input: unexpected end of JSON input"},
      {"write", "nope",
       "invalid write input: invalid character 'o' in literal null (expecting 'u')"},
      {"edit", "{} {}", "invalid edit input: invalid character '{' after top-level value"},
      {"glob", "[1]", "invalid glob input: cannot read a JSON array into the tool's input object"},
      {"grep", "\"x\"",
       "invalid grep input: cannot read a JSON string into the tool's input object"},
      {"bash", "7", "invalid bash input: cannot read a JSON number into the tool's input object"},
      {"read", "null", "read: file_path is required"},
      {"bash", "null", "bash: command is required"},
      // A member of the wrong kind, whatever else is wrong: members are read in schema order.
      {"bash", R"({"command":1})",
       "invalid bash input: cannot read a JSON number into the text member \"command\""},
      {"bash", R"({"command":"ls","restart":"yes"})",
       "invalid bash input: cannot read a JSON string into the boolean member \"restart\""},
      {"bash", R"({"command":"ls","timeout_ms":"5"})",
       "invalid bash input: cannot read a JSON string into the integer member \"timeout_ms\""},
      {"bash", R"({"command":"ls","timeout_ms":1.5})",
       "invalid bash input: cannot read the number 1.5 into the integer member \"timeout_ms\""},
      {"bash", R"({"command":"ls","timeout_ms":1e30})",
       "invalid bash input: cannot read the number 1e30 into the integer member \"timeout_ms\""},
      {"bash", R"({"restart":1,"command":2})",
       "invalid bash input: cannot read a JSON number into the text member \"command\""},
      {"read", R"({"file_path":["a"]})",
       "invalid read input: cannot read a JSON array into the text member \"file_path\""},
      {"read", R"({"file_path":"a","view_range":"1-2"})",
       "invalid read input: cannot read a JSON string into the integer list member "
       "\"view_range\""},
      {"read", R"({"file_path":"a","view_range":[1,"2"]})",
       "invalid read input: cannot read a JSON string into the integer list member "
       "\"view_range\""},
      {"read", R"({"file_path":"a","view_range":[1,2.5]})",
       "invalid read input: cannot read a JSON number into the integer list member "
       "\"view_range\""},
      {"read", R"({"view_range":{}})",
       "invalid read input: cannot read a JSON object into the integer list member "
       "\"view_range\""},
      {"write", R"({"file_path":"a","content":false})",
       "invalid write input: cannot read a JSON boolean into the text member \"content\""},
      {"write", R"({"content":1,"file_path":2})",
       "invalid write input: cannot read a JSON number into the text member \"file_path\""},
      {"edit", R"({"file_path":"a","old_string":{}})",
       "invalid edit input: cannot read a JSON object into the text member \"old_string\""},
      {"edit", R"({"file_path":"a","old_string":"x","new_string":0})",
       "invalid edit input: cannot read a JSON number into the text member \"new_string\""},
      {"edit", R"({"file_path":"a","old_string":"x","new_string":"y","replace_all":"true"})",
       "invalid edit input: cannot read a JSON string into the boolean member \"replace_all\""},
      {"edit", R"({"replace_all":0})",
       "invalid edit input: cannot read a JSON number into the boolean member \"replace_all\""},
      {"glob", R"({"pattern":"*","path":7})",
       "invalid glob input: cannot read a JSON number into the text member \"path\""},
      {"grep", R"({"pattern":true})",
       "invalid grep input: cannot read a JSON boolean into the text member \"pattern\""},
      // A member that must not be empty is missing, null or empty; checked in schema order once
      // every member has been read.
      {"bash", R"({"command":"","timeout_ms":5})", "bash: command is required"},
      {"read", R"({"file_path":null,"view_range":[1]})", "read: file_path is required"},
      {"write", R"({"content":"x"})", "write: file_path is required"},
      {"write", R"({"file_path":"","content":"x"})", "write: file_path is required"},
      {"edit", R"({})", "edit: file_path is required"},
      {"edit", R"({"old_string":"x","new_string":"y"})", "edit: file_path is required"},
      {"edit", R"({"file_path":"a","new_string":"y"})", "edit: old_string is required"},
      {"edit", R"({"file_path":"a","old_string":""})", "edit: old_string is required"},
      {"glob", R"({"path":"."})", "glob: pattern is required"},
      {"grep", R"({"pattern":"","path":"."})", "grep: pattern is required"},
  };
  for (const Case& c : cases) {
    // The fixture aborts the whole test program when no tool has the given name, so a misspelled
    // name in the table does not show up as an ordinary failure.
    CallResult r = Run(c.tool, c.input);
    EXPECT_TRUE(r.is_error) << c.tool << " " << c.input;
    // The text shows which problem wins when there are several. For {"restart":1,"command":2} both
    // members have the wrong kind, yet command is reported although restart comes first in the
    // input, because the schema lists command first.
    EXPECT_EQ(r.text, c.text) << c.tool << " " << c.input;
  }
}

}  // namespace
}  // namespace kiv::agenttools
