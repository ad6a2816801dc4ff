// Request contents from flags, piped data merged into flags, and the required-flag check.
#include <gtest/gtest.h>

#include "cli/requestflag/request_contents.h"
#include "cli/requestflag/yaml_value.h"

namespace {

using kiv::cli::FlagSpec;
using kiv::cli::InnerFlagSpec;
using kiv::cli::ValueKind;
using kiv::json::Object;
using kiv::json::ToJson;
using kiv::json::Value;
using kiv::requestflag::FlagSet;

// Shared by agent-id and model.speed: a piped "id" at the top level can fill the first, and an
// "id" inside "model" can fill the second.
constexpr std::string_view kIdAlias[] = {"id"};
constexpr InnerFlagSpec kModelInner[] = {
    {.name = "model.id", .inner_field = "id"},
    {.name = "model.speed", .inner_field = "speed", .data_aliases = kIdAlias},
    {.name = "model.level", .kind = ValueKind::kInt, .inner_field = "level"},
};
constexpr InnerFlagSpec kToolInner[] = {{.name = "tool.name", .inner_field = "name"}};

// The flags differ in where their values go, and the tests lean on that: "order" has both a query
// and a body place, "max-items" has none, and "tool" and "tag" use a plural name in the request.
constexpr FlagSpec kFlags[] = {
    {.name = "agent-id", .required = true, .path_param = "agent_id", .data_aliases = kIdAlias},
    {.name = "limit", .kind = ValueKind::kInt, .query_path = "limit"},
    {.name = "order", .body_path = "order", .query_path = "order"},
    {.name = "name", .required = true, .body_path = "name"},
    {.name = "model", .kind = ValueKind::kObject, .body_path = "model", .inner_flags = kModelInner},
    {.name = "tool",
     .kind = ValueKind::kObjectList,
     .body_path = "tools",
     .inner_flags = kToolInner},
    {.name = "tag", .kind = ValueKind::kTextList, .query_path = "tags"},
    {.name = "type",
     .default_value = "file",
     .has_default = true,
     .constant = true,
     .body_path = "type"},
    {.name = "beta", .kind = ValueKind::kTextList, .header_path = "test-beta"},
    {.name = "note", .kind = ValueKind::kOptText, .body_path = "note"},
    {.name = "max-items", .kind = ValueKind::kInt},
};

class RequestContentsTest : public ::testing::Test {
 protected:
  // Every test starts after PreParse, with defaults applied and nothing given. A constructor
  // cannot use ASSERT_TRUE, hence the EXPECT.
  RequestContentsTest() : set_(kFlags) { EXPECT_TRUE(set_.PreParse()); }

  void Give(std::string_view name, std::string_view text) {
    // An entry holds either an outer flag or an inner one, so both pointers are tested. A name
    // that matches neither sets nothing and does not fail the test.
    for (const auto& e : set_.entries()) {
      if (e.flag != nullptr && e.flag->name() == name) {
        ASSERT_TRUE(e.flag->Set(text));
      }
      if (e.inner != nullptr && e.inner->name() == name) {
        ASSERT_TRUE(e.inner->Set(text));
      }
    }
  }
  Object Pipe(std::string_view yaml) {
    // The YAML must be a valid mapping, since the result is unwrapped unchecked. The object is
    // returned by value because the decoded temporary ends with this statement.
    return kiv::requestflag::DecodeYaml(yaml, kiv::requestflag::YamlTarget::kObject)->AsObject();
  }
  std::string Contents() {
    auto c = kiv::requestflag::ExtractRequestContents(set_);
    // Query, headers and body in that order, separated by spaces; path parameters are not part of
    // the text.
    return ToJson(Value(c.query)).value() + " " + ToJson(Value(c.headers)).value() + " " +
           ToJson(c.body).value();
  }
  std::string Missing(const Value& body) {
    std::string out;
    // Names are joined with commas in the order returned, and "" means that nothing is missing.
    for (const auto* f : kiv::requestflag::GetMissingRequiredFlags(set_, body)) {
      out += (out.empty() ? "" : ",") + std::string(f->name());
    }
    return out;
  }

  FlagSet set_;
};

TEST_F(RequestContentsTest, OnlySetFlagsReachTheRequest) {
  // The constant flag reaches the body although nobody gave it.
  EXPECT_EQ(Contents(), R"({} {} {"type":"file"})");
  Give("order", "asc");
  Give("beta", "b1");
  Give("beta", "b2");
  // For an optional text, the word null becomes a JSON null, not the string "null".
  Give("note", "null");
  Give("agent-id", "ag_1");
  // With no destination declared, this value must appear in none of the three parts.
  Give("max-items", "5");
  EXPECT_EQ(
      Contents(),
      R"({"order":"asc"} {"test-beta":["b1","b2"]} {"note":null,"order":"asc","type":"file"})");
}

TEST_F(RequestContentsTest, BodyRootReplacesTheBody) {
  constexpr FlagSpec flags[] = {
      {.name = "a", .body_path = "a"},
      {.name = "body", .kind = ValueKind::kAny, .body_root = true},
  };
  FlagSet set(flags);
  ASSERT_TRUE(set.PreParse());
  ASSERT_TRUE(set.flags()[0]->Set("x"));
  ASSERT_TRUE(set.flags()[1]->Set("[1, 2]"));
  // The root value takes the place of the whole body, so the "x" given for "a" is gone.
  EXPECT_EQ(ToJson(kiv::requestflag::ExtractRequestContents(set).body).value(), "[1,2]");
}

TEST_F(RequestContentsTest, PipedDataFillsUnsetFlagsAndLeavesTheBody) {
  Give("limit", "3");
  Object piped = Pipe(
      "{id: ag_9, limit: 50, order: desc, name: n, tags: [a, b], test-beta: [], "
      "model: {id: m1, speed: fast, extra: 1}, tools: [{name: t}]}");
  ASSERT_TRUE(kiv::requestflag::ApplyStdinDataToFlags(set_, piped));
  // agent-id comes from the alias; the command-line limit wins and its piped copy is dropped;
  // order is a body key too and stays; an empty list is removed but not applied.
  EXPECT_EQ(set_.Find("agent-id")->Get().AsString(), "ag_9");
  EXPECT_EQ(set_.Find("limit")->Get().AsInt(), 3);
  EXPECT_FALSE(set_.Find("order")->IsSet());
  EXPECT_FALSE(set_.Find("beta")->IsSet());
  // Piped data uses the request's name "tags", not the flag's name "tag".
  EXPECT_EQ(ToJson(set_.Find("tag")->Get()).value(), R"(["a","b"])");
  // "extra" has no inner flag but is kept, so unknown fields of a piped object are not lost.
  EXPECT_EQ(ToJson(set_.Find("model")->Get()).value(), R"({"extra":1,"id":"m1","speed":"fast"})");
  // The piped list stays in the body below and is not copied to the flag.
  EXPECT_FALSE(set_.Find("tool")->IsSet());
  // Members that belong in the body remain. "id", "limit", "tags" and "test-beta" are taken out,
  // so they are not sent a second time as body members.
  EXPECT_EQ(ToJson(Value(piped)).value(),
            R"({"model":{"extra":1,"id":"m1","speed":"fast"},"name":"n","order":"desc",)"
            R"("tools":[{"name":"t"}]})");
}

TEST_F(RequestContentsTest, CommandLineFieldsWinOverPipedFields) {
  // Only one field is given, so piped data may still fill the others: "speed" stays "slow" while
  // "id", "level" and the undeclared "other" are added.
  Give("model.speed", "slow");
  Object piped = Pipe("{model: {id: fromalias, speed: fast, level: 2, other: x}}");
  ASSERT_TRUE(kiv::requestflag::ApplyStdinDataToFlags(set_, piped));
  EXPECT_EQ(ToJson(set_.Find("model")->Get()).value(),
            R"({"id":"fromalias","level":2,"other":"x","speed":"slow"})");
}

TEST_F(RequestContentsTest, InnerFieldsFallBackToDataAliases) {
  Object piped = Pipe("{model: {id: m1}}");
  ASSERT_TRUE(kiv::requestflag::ApplyStdinDataToFlags(set_, piped));
  // model.speed has the alias "id", so it takes m1 as well.
  EXPECT_EQ(ToJson(set_.Find("model")->Get()).value(), R"({"id":"m1","speed":"m1"})");
}

TEST_F(RequestContentsTest, AnObjectGivenWholeTakesNothingFromPipedData) {
  // Giving the object itself closes it to merging, so even "speed", which the given text lacks, is
  // not added.
  Give("model", "{id: mine}");
  Object piped = Pipe("{model: {speed: fast}}");
  ASSERT_TRUE(kiv::requestflag::ApplyStdinDataToFlags(set_, piped));
  EXPECT_EQ(ToJson(set_.Find("model")->Get()).value(), R"({"id":"mine"})");
}

TEST_F(RequestContentsTest, PipedErrorsNameTheFlag) {
  Object piped = Pipe("{limit: abc}");
  auto s = kiv::requestflag::ApplyStdinDataToFlags(set_, piped);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "cannot set flag \"limit\" to \"abc\" from piped data: expected a whole number");
  // The failed attempt left the flag unset, so the same set can be tried again. NaN has no JSON
  // form, so this one fails while the list is turned into text, before the flag sees it.
  Object piped_nan = Pipe("{limit: [.nan]}");
  s = kiv::requestflag::ApplyStdinDataToFlags(set_, piped_nan);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "cannot format piped value for flag \"limit\": cannot format a list "
            "for flag.Set: json: unsupported value: NaN");
  // Piped values reach a flag as text. This float is written as "1e+06", which the whole-number
  // parser refuses although the value is whole.
  Object piped_float = Pipe("{limit: 1000000.0}");
  s = kiv::requestflag::ApplyStdinDataToFlags(set_, piped_float);
  EXPECT_EQ(s.error().message(),
            "cannot set flag \"limit\" to \"1e+06\" from piped data: expected a whole number");
}

TEST_F(RequestContentsTest, MissingRequiredFlags) {
  EXPECT_EQ(Missing(Value(Object{})), "agent-id,name");
  // A null member still counts as given; what matters is that the key is present.
  EXPECT_EQ(Missing(Value(Object{{"name", Value(nullptr)}})), "agent-id");
  // A body that is not an object has no members to look in, so "name" counts as missing.
  EXPECT_EQ(Missing(Value("not an object")), "agent-id,name");
  // Here the value arrives under the path parameter's own name, not under the alias.
  Object piped = Pipe("{agent_id: a1}");
  ASSERT_TRUE(kiv::requestflag::ApplyStdinDataToFlags(set_, piped));
  EXPECT_EQ(Missing(Value(Object{{"name", Value("n")}})), "");
}

}  // namespace
