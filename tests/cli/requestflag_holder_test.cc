// One flag across occurrences: replacing, appending, first-occurrence reset, nullable lists,
// inner fields, environment sources and help entries.
#include <gtest/gtest.h>

#include <map>

#include "cli/parser/help.h"
#include "cli/requestflag/flag.h"

namespace {

using kiv::cli::FlagSpec;
using kiv::cli::InnerFlagSpec;
using kiv::cli::ValueKind;
using kiv::requestflag::Flag;
using kiv::requestflag::FlagSet;

// Reads the flag's current value, which may be its default, as JSON text for comparison.
std::string Json(const Flag& f) { return kiv::json::ToJson(f.Get()).value(); }

// Applies each text in order; returns the first error's message, or "".
std::string SetAll(Flag& f, std::initializer_list<std::string_view> texts) {
  // Stops at the first refused text, so later ones are not applied.
  for (std::string_view t : texts) {
    if (auto s = f.Set(t); !s) return s.error().message();
  }
  return "";
}

// The default is written as list text, "[d]", and reads as a list with one item.
constexpr FlagSpec kTextList = {
    .name = "tag", .kind = ValueKind::kTextList, .default_value = "[d]", .has_default = true};
constexpr FlagSpec kNullableTexts = {.name = "tag", .kind = ValueKind::kTextList, .nullable = true};
constexpr FlagSpec kObjects = {.name = "server", .kind = ValueKind::kObjectList};
constexpr FlagSpec kNullableObjects = {
    .name = "server", .kind = ValueKind::kObjectList, .nullable = true};
constexpr FlagSpec kObject = {.name = "config", .kind = ValueKind::kObject};
constexpr FlagSpec kAny = {.name = "extra", .kind = ValueKind::kAny};

TEST(FlagHolder, ListsAppendAndReplaceTheirDefault) {
  Flag f(kTextList);
  ASSERT_TRUE(f.PreParse());
  EXPECT_EQ(Json(f), R"(["d"])");
  // The first value drops the default "d" and later ones append. A comma does not split a value,
  // and for a list that is not nullable, "null" is an ordinary text.
  EXPECT_EQ(SetAll(f, {"a", "b,c", "null"}), "");
  EXPECT_EQ(Json(f), R"(["a","b,c","null"])");
  EXPECT_EQ(f.Count(), 3);
  // This form joins items with spaces and no quotes, so it is for display and cannot be split back
  // into items.
  EXPECT_EQ(f.GetValue(), "[a b,c null]");
}

TEST(FlagHolder, ObjectsReplaceAndObjectListsAppend) {
  Flag o(kObject);
  // The second object replaces the first as a whole; the two are not merged, so "a" is gone.
  EXPECT_EQ(SetAll(o, {"{a: 1}", "{b: 2}"}), "");
  EXPECT_EQ(Json(o), R"({"b":2})");
  EXPECT_EQ(o.GetValue(), "{b: 2}\n");

  Flag l(kObjects);
  // In a list that is not nullable, "null" adds a null item and does not clear the list.
  EXPECT_EQ(SetAll(l, {"{name: a}", "{name: b}", "null"}), "");
  EXPECT_EQ(Json(l), R"([{"name":"a"},{"name":"b"},null])");
  Flag bad(kObjects);
  // Without nullable, each occurrence takes one object, so a whole list is refused.
  EXPECT_TRUE(SetAll(bad, {"[{name: a}]"}).starts_with("failed to parse as YAML: "));
}

TEST(FlagHolder, NullableListsTakeWholeLists) {
  Flag f(kNullableObjects);
  // A whole list adds each of its items, and a single object after it adds one more.
  EXPECT_EQ(SetAll(f, {"[{name: a}, {name: b}]", "{name: c}"}), "");
  EXPECT_EQ(Json(f), R"([{"name":"a"},{"name":"b"},{"name":"c"}])");
  // An empty list clears what was gathered, and "null" makes the value itself null. From there
  // "[]" starts a list again, to which the next text adds its item.
  EXPECT_EQ(SetAll(f, {"[]"}), "");
  EXPECT_EQ(Json(f), "[]");
  EXPECT_EQ(SetAll(f, {"null"}), "");
  EXPECT_EQ(Json(f), "null");
  EXPECT_EQ(SetAll(f, {"[]", "[{a: 1}]"}), "");
  EXPECT_EQ(Json(f), R"([{"a":1}])");

  Flag t(kNullableTexts);
  EXPECT_EQ(SetAll(t, {"[a, b]", "x"}), "");
  EXPECT_EQ(Json(t), R"(["a","b","x"])");
}

TEST(FlagHolder, AnyValueFollowsWhatItHolds) {
  Flag f(kAny);
  // With nothing given there is no value to take a type from, so the name is empty.
  EXPECT_EQ(f.TypeName(), "");
  EXPECT_EQ(SetAll(f, {"[1, 2]", "3"}), "");
  EXPECT_EQ(Json(f), "[1,2,3]");
  Flag g(kAny);
  // "x" is a text, so the list "[1]" replaces it. Once the flag holds a list, "y" and "null" are
  // appended, which gives three items.
  EXPECT_EQ(SetAll(g, {"x", "[1]", "y", "null"}), "");
  EXPECT_EQ(Json(g), R"([1,"y",null])");
  Flag b(kAny);
  EXPECT_EQ(SetAll(b, {"true"}), "");
  EXPECT_TRUE(b.Get().IsBool());
}

TEST(FlagHolder, RejectedTextsCountButDoNotSet) {
  constexpr FlagSpec decl = {.name = "count", .kind = ValueKind::kInt};
  Flag f(decl);
  EXPECT_EQ(SetAll(f, {"x"}), "expected a whole number");
  // Occurrences are counted even when the text is refused, so Count can be above zero while IsSet
  // is false.
  EXPECT_EQ(f.Count(), 1);
  EXPECT_FALSE(f.IsSet());
}

kiv::base::Status RejectAll(const kiv::json::Value&) { return kiv::base::Fail("no"); }
// Refuses only the text "b"; any other value, of whatever type, passes.
kiv::base::Status RejectB(const kiv::json::Value& v) {
  if (v.IsString() && v.AsString() == "b") return kiv::base::Fail("not b");
  return {};
}

TEST(FlagHolder, ValidatorsRunOnTheDefaultAndAfterEachValue) {
  constexpr FlagSpec refuses_default = {.name = "x", .validator = &RejectAll};
  Flag f(refuses_default);
  // PreParse runs the validator although no text was given and the declaration has no default.
  EXPECT_EQ(f.PreParse().error().message(), "no");
  constexpr FlagSpec refuses_b = {.name = "x", .validator = &RejectB};
  Flag g(refuses_b);
  // The value is stored before the validator sees it, so an error from Set does not mean that the
  // flag is unchanged.
  EXPECT_EQ(SetAll(g, {"b"}), "not b");
  // The value stays and the flag counts as set.
  EXPECT_TRUE(g.IsSet());
  EXPECT_EQ(Json(g), R"("b")");
}

TEST(FlagHolder, ConstantFlagsAreAlwaysSet) {
  constexpr FlagSpec decl = {.name = "type",
                             .default_value = "file",
                             .has_default = true,
                             .required = true,
                             .constant = true,
                             .body_path = "type"};
  Flag f(decl);
  // Neither PreParse nor Set has run: a constant holds its value from construction. It also never
  // counts as required, even when declared so, since nobody needs to supply it.
  EXPECT_TRUE(f.IsSet());
  EXPECT_EQ(Json(f), R"("file")");
  EXPECT_FALSE(f.IsRequired());
  EXPECT_FALSE(f.IsRequiredAsFlagOrStdin());
}

TEST(FlagHolder, RequiredTests) {
  constexpr FlagSpec with_destination = {.name = "a", .required = true, .query_path = "a"};
  constexpr FlagSpec without = {.name = "b", .required = true};
  // A flag with a place in the request may also be filled from piped data, so it is not required
  // on the command line itself. Without such a place the command line has to supply it, and both
  // tests say yes.
  EXPECT_FALSE(Flag(with_destination).IsRequired());
  EXPECT_TRUE(Flag(with_destination).IsRequiredAsFlagOrStdin());
  EXPECT_TRUE(Flag(without).IsRequired());
  EXPECT_TRUE(Flag(without).IsRequiredAsFlagOrStdin());
}

TEST(FlagHolder, EnvironmentSources) {
  // These names are static because a constexpr declaration can only refer to an array with static
  // storage.
  static constexpr std::string_view kVars[] = {"V1", "V2"};
  constexpr FlagSpec text = {.name = "t", .env_vars = kVars};
  constexpr FlagSpec boolean = {.name = "b", .kind = ValueKind::kBool, .env_vars = kVars};
  constexpr FlagSpec number = {.name = "n", .kind = ValueKind::kInt, .env_vars = kVars};
  // V1 is absent and V2 is present but empty, so the lookup has to move on to the second name.
  std::map<std::string, std::string> env = {{"V2", ""}};
  // Captures the map by reference, so the assignment to env further down changes what later
  // lookups find.
  kiv::requestflag::EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  for (const FlagSpec* decl : {&text, &boolean, &number}) {
    Flag f(*decl);
    ASSERT_TRUE(f.PreParse());
    ASSERT_TRUE(f.PostParse(lookup));
    // A variable that exists but is empty still sets the flag, even for a boolean or a number,
    // where an empty text is no ordinary value.
    EXPECT_TRUE(f.IsSet()) << decl->name;
  }
  // Now V1 holds a text that is no number. The message names the variable that was read, and the
  // flag stays unset.
  env = {{"V1", "abc"}};
  Flag n(number);
  ASSERT_TRUE(n.PreParse());
  EXPECT_EQ(n.PostParse(lookup).error().message(),
            "could not parse \"abc\" as an integer from environment variable \"V1\" for flag n: "
            "expected a whole number");
  EXPECT_FALSE(n.IsSet());
}

constexpr InnerFlagSpec kServerInner[] = {
    {.name = "server.name", .inner_field = "name"},
    {.name = "server.url", .inner_field = "url"},
};
constexpr FlagSpec kServerFlags[] = {
    {.name = "server",
     .kind = ValueKind::kObjectList,
     .body_path = "servers",
     .inner_flags = kServerInner},
};
// Differs from the set above only in being nullable, which changes what a direct value does after
// inner fields.
constexpr FlagSpec kNullableServerFlags[] = {
    {.name = "server",
     .kind = ValueKind::kObjectList,
     .nullable = true,
     .body_path = "servers",
     .inner_flags = kServerInner},
};

// Gives (name, text) pairs to the flag set by name.
std::string Give(FlagSet& set,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> given) {
  // Returns the first error's text, or else the JSON of the set's first flag, so one expected
  // string can cover success and failure. PreParse runs in here, so each set should be passed
  // once.
  if (auto s = set.PreParse(); !s) return s.error().message();
  for (auto [name, text] : given) {
    kiv::base::Status s;
    bool found = false;
    // Outer and inner flags share one list of entries, with one of the two pointers set in each.
    for (const auto& e : set.entries()) {
      if (e.flag != nullptr && e.flag->name() == name) s = e.flag->Set(text), found = true;
      if (e.inner != nullptr && e.inner->name() == name) s = e.inner->Set(text), found = true;
    }
    // A misspelt name in a test table shows up as a result that matches no expectation.
    if (!found) return "no flag " + std::string(name);
    if (!s) return s.error().message();
  }
  return kiv::json::ToJson(set.flags()[0]->Get()).value();
}

TEST(InnerFlags, FieldsBuildListItemsInOrder) {
  struct Case {
    std::initializer_list<std::pair<std::string_view, std::string_view>> given;
    std::string want;
  };
  // A field goes into the last item until that item already has it; then a new item begins. With
  // A, U, W the second url finds one in place, so W starts an item that has no name. A null item
  // cannot hold a field, so the url after it starts a new item too.
  const Case cases[] = {
      {{{"server.name", "A"}, {"server.url", "U"}, {"server.name", "B"}, {"server.url", "W"}},
       R"([{"name":"A","url":"U"},{"name":"B","url":"W"}])"},
      {{{"server.url", "U"}, {"server.url", "W"}}, R"([{"url":"U"},{"url":"W"}])"},
      {{{"server.name", "A"}, {"server.url", "U"}, {"server.url", "W"}},
       R"([{"name":"A","url":"U"},{"url":"W"}])"},
      // A direct value after inner fields starts the list afresh...
      {{{"server.name", "A"}, {"server", "{name: B}"}}, R"([{"name":"B"}])"},
      // ...and later inner fields complete the item it appended.
      {{{"server", "{name: B}"}, {"server.url", "U"}}, R"([{"name":"B","url":"U"}])"},
      {{{"server", "null"}, {"server.url", "U"}}, R"([null,{"url":"U"}])"},
  };
  for (const Case& c : cases) {
    FlagSet set(kServerFlags);
    EXPECT_EQ(Give(set, c.given), c.want);
  }
  // A nullable list keeps the items built from inner fields when a direct value follows, and
  // appends to them.
  FlagSet nullable(kNullableServerFlags);
  EXPECT_EQ(Give(nullable, {{"server.name", "A"}, {"server", "{name: B}"}}),
            R"([{"name":"A"},{"name":"B"}])");
}

// One text, one number and one boolean, so that fields are seen to keep their own types in the
// JSON.
constexpr InnerFlagSpec kConfigInner[] = {
    {.name = "config.mode", .inner_field = "mode"},
    {.name = "config.level", .kind = ValueKind::kInt, .inner_field = "level"},
    {.name = "config.on", .kind = ValueKind::kBool, .inner_field = "on"},
};
constexpr FlagSpec kConfigFlags[] = {
    {.name = "config",
     .kind = ValueKind::kObject,
     .body_path = "config",
     .inner_flags = kConfigInner},
};
constexpr FlagSpec kAnyConfigFlags[] = {
    {.name = "config", .kind = ValueKind::kAny, .body_path = "config", .inner_flags = kConfigInner},
};

TEST(InnerFlags, ObjectsAndAnyValues) {
  struct Case {
    std::span<const FlagSpec> flags;
    std::initializer_list<std::pair<std::string_view, std::string_view>> given;
    std::string want;
  };
  // In a single object a repeated field overwrites, "a" then "b" leaving "b", where a list would
  // start a new item. A flag of any kind that holds nothing becomes an object when its first field
  // arrives, and a null given directly stays null.
  const Case cases[] = {
      {kConfigFlags,
       {{"config.mode", "a"}, {"config.mode", "b"}, {"config.level", "3"}},
       R"({"level":3,"mode":"b"})"},
      {kConfigFlags, {{"config", "{x: 1}"}, {"config.mode", "a"}}, R"({"mode":"a","x":1})"},
      {kAnyConfigFlags, {{"config.on", "true"}}, R"({"on":true})"},
      {kAnyConfigFlags,
       {{"config", "{mode: z, y: 1}"}, {"config.mode", "a"}},
       R"({"mode":"a","y":1})"},
      // A text has no room for a field: the field is dropped without an error.
      {kAnyConfigFlags, {{"config", "plain"}, {"config.mode", "a"}}, R"("plain")"},
      {kAnyConfigFlags, {{"config", "null"}, {"config.mode", "a"}}, "null"},
      {kConfigFlags, {{"config.level", "x"}}, "expected a whole number"},
  };
  for (const Case& c : cases) {
    FlagSet set(c.flags);
    EXPECT_EQ(Give(set, c.given), c.want);
  }
  FlagSet set(kConfigFlags);
  Give(set, {{"config.mode", "a"}});
  EXPECT_TRUE(set.flags()[0]->IsSet());
  // An inner field sets the outer flag but is not an occurrence of it, so Count cannot be used to
  // tell whether there is a value.
  EXPECT_EQ(set.flags()[0]->Count(), 0);
  // Entries list the outer flag first and then its inner flags in declared order, so index 1 is
  // config.mode.
  EXPECT_TRUE(set.entries()[1].inner->IsSet());
}

TEST(FlagHelpEntries, NamesPlaceholdersDefaultsAndHints) {
  static constexpr std::string_view kO[] = {"o"};
  static constexpr std::string_view kEnv[] = {"A_VAR", "B_VAR"};
  constexpr FlagSpec output = {.name = "output", .usage = " The file. ", .aliases = kO};
  constexpr FlagSpec limit = {.name = "limit",
                              .kind = ValueKind::kInt,
                              .usage = "Size.",
                              .default_value = "20",
                              .has_default = true,
                              .default_text = "20"};
  // Has a default text and is also required, and the entry expected below shows no default.
  constexpr FlagSpec required = {
      .name = "id", .usage = "Id.", .default_text = "x", .required = true};
  constexpr FlagSpec env = {.name = "token", .usage = "Token.", .env_vars = kEnv};
  // The usage text loses its outer spaces, and a one-letter alias gets a single dash with the type
  // repeated.
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(output)), "--output string, -o string\tThe file.");
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(limit)), "--limit int\tSize. (default: 20)");
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(required)), "--id string\tId.");
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(env)), "--token string\tToken. [$A_VAR, $B_VAR]");
  // A list flag is shown twice to say that it may be repeated. It has a default value but no
  // default text, so none is printed.
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(kTextList)), "--tag string [ --tag string ]\t");
  EXPECT_EQ(kiv::cli::FlagHelpEntry(Flag(kAny)), "--extra value\t");
  FlagSet set(kAnyConfigFlags);
  // Inner flags are indented by two spaces. A boolean shows no type after its name, unlike the
  // number at index 2.
  EXPECT_EQ(kiv::cli::FlagHelpEntry(*set.entries()[3].inner), "  --config.on\t");
  EXPECT_EQ(kiv::cli::FlagHelpEntry(*set.entries()[2].inner), "  --config.level int\t");
}

}  // namespace
