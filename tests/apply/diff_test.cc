/*
 * Checks how a declared body is compared with the copy the service returned, and what the
 * resulting tree of differences holds. Fixture keeps the two bodies, the kind's rules and the
 * sensitive paths, and Build hands pointers to them to BuildDiff. Field then steps down the tree
 * by member name, where null means no difference. The comparison starts from the declared side:
 * most of what only the service has is ignored, apart from the cases that the rules name. The last
 * two tests repeat the comparison on packed values and expect the same outcome as for trees.
 */
#include "apply/diff.h"

#include <gtest/gtest.h>

#include "apply/reply_reader.h"
#include "apply/yaml_reader.h"

namespace kiv::apply {
namespace {

// A kind with the rules the cases need: secrets inside list elements, a clearable member,
// metadata, a shorthand, list pairing keys and an immutable path.
KindRules TestRules() {
  // A plain text for `model` stands for an object with that text as its `id`, and two `tools`
  // elements are paired by name and type before their position is considered.
  KindRules s;
  s.kind = "thing";
  s.write_only = {"resources[].authorization_token"};
  s.clearable = {"description"};
  s.metadata_field = "metadata";
  s.shorthand = {{"model", "id"}};
  s.match_by = {{"tools", {"name", "type"}}};
  s.immutable = {"name", "settings.region"};
  return s;
}

// Build passes the addresses of the members, so a test may change the bodies and build again, and
// the fixture has to outlive the call.
struct Fixture {
  KindRules rules = TestRules();
  SensitivePaths sensitive{{"resources[].authorization_token", true}};
  Object desired, remote;
  std::unique_ptr<Diff> Build() {
    return BuildDiff({"./t.yaml", &rules, &desired, &remote, &sensitive});
  }
};

// Accepts a null diff, so a lookup can follow a build that found no difference at all; a missing
// root and a missing member both give null.
const Diff* Field(const Diff* d, const std::string& name) {
  if (d == nullptr) return nullptr;
  auto it = d->fields.find(name);
  return it == d->fields.end() ? nullptr : it->second.get();
}

TEST(DiffTest, ScalarsAndEmptiness) {
  struct Case {
    Value desired;
    std::optional<Value> remote;  // nullopt: the service lacks the member
    std::optional<DiffKind> want;
  };
  // An empty object declared against {"a":1} is no difference, because members that only the
  // service has do not count. 3 equals the literal 3.0 by value, while the text "3" and the number
  // 3 differ by type.
  const Case cases[] = {
      {Value(), Value("x"), DiffKind::kRemoved},
      {Value(), Value(), std::nullopt},
      {Value(), std::nullopt, std::nullopt},
      {Value(Object{}), Value(Object{{"a", Value(1)}}), std::nullopt},
      {Value(3), Value(Number::Literal("3.0")), std::nullopt},
      {Value("3"), Value(Number::Literal("3")), DiffKind::kChanged},
      {Value(""), Value("old"), DiffKind::kText},
      {Value("new"), std::nullopt, DiffKind::kAdded},
      {Value(Number::Uint(18446744073709551615ull)), Value(Number::Literal("18446744073709551615")),
       std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.desired = {{"x", c.desired}};
    if (c.remote) f.remote = {{"x", *c.remote}};
    auto root = f.Build();
    const Diff* node = Field(root.get(), "x");
    if (!c.want) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->kind, *c.want);
    }
  }
}

TEST(DiffTest, Lists) {
  Fixture f;
  // Three ways a list can differ: emptied, reordered and grown.
  f.desired = {{"l", Value(List{})},
               {"tools", Value(List{Value(Object{{"name", Value("b")}}),
                                    Value(Object{{"name", Value("a")}})})},
               {"plain", Value(List{Value(1), Value(2), Value(3)})}};
  f.remote = {{"l", Value(List{Value(1), Value(2)})},
              {"tools", Value(List{Value(Object{{"name", Value("a")}}),
                                   Value(Object{{"name", Value("b")}})})},
              {"plain", Value(List{Value(1), Value(2)})}};
  auto root = f.Build();
  const Diff* l = Field(root.get(), "l");
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->kind, DiffKind::kList);
  // An empty declared list against [1,2] removes both elements. Each keeps its old index in
  // `before` and has -1 in `after`, since it has no new place.
  ASSERT_EQ(l->items.size(), 2u);
  EXPECT_EQ(l->items[0].before, 0);
  EXPECT_EQ(l->items[0].after, -1);
  EXPECT_EQ(l->items[1].before, 1);
  // With no new index to report, pos() falls back to the old one, here 1.
  EXPECT_EQ(l->items[1].pos(), 1);

  const Diff* tools = Field(root.get(), "tools");
  ASSERT_NE(tools, nullptr);
  // Paired by name, b goes from index 1 to 0 and a from 0 to 1. Their contents are equal, so the
  // entries carry a null diff and record only the move.
  ASSERT_EQ(tools->items.size(), 2u);  // both only moved
  EXPECT_EQ(tools->items[0].pos(), 0);
  EXPECT_EQ(tools->items[0].diff, nullptr);
  EXPECT_EQ(tools->items[1].pos(), 1);

  const Diff* plain = Field(root.get(), "plain");
  ASSERT_NE(plain, nullptr);
  // `plain` has no pairing key, so elements meet by position: 1 and 2 are equal and leave no
  // entry, and the 3 at index 2 is the one addition.
  ASSERT_EQ(plain->items.size(), 1u);
  EXPECT_EQ(plain->items[0].after, 2);
  EXPECT_EQ(plain->items[0].diff->kind, DiffKind::kAdded);
}

TEST(DiffTest, SecretsNeverCarryValues) {
  Fixture f;
  auto res = [](std::string url, std::optional<std::string> token) {
    Object o{{"url", Value(url)}, {"type", Value("t")}};
    if (token) o.emplace("authorization_token", Value(*token));
    return Value(std::move(o));
  };
  f.desired = {{"resources", Value(List{res("a", "s3cret"), res("new", "t0ken")})}};
  f.remote = {{"resources", Value(List{res("gone", "g0ne"), res("a", "old-secret")})}};
  // Pairing by `url` replaces the rules' default here: declared element 0 meets remote element 1,
  // "new" is an addition and "gone" a removal, which makes the three entries below.
  f.rules.match_by = {{"resources", {"url"}}};
  auto root = f.Build();
  const Diff* list = Field(root.get(), "resources");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 3u);
  for (const ItemDiff& item : list->items) {
    ASSERT_NE(item.diff, nullptr);
    if (item.after == 0) {
      // The paired element: its secret member is hidden.
      EXPECT_EQ(Field(item.diff.get(), "authorization_token")->kind, DiffKind::kSensitive);
    } else {
      // An element that is wholly new or gone would show its token if it were carried as a value,
      // so the entire element is marked sensitive; `removed` still tells the two apart.
      EXPECT_EQ(item.diff->kind, DiffKind::kSensitive);
      EXPECT_EQ(item.diff->removed, item.after < 0);
    }
  }

  // A service that never returns the secret: write-only, even for an empty desired value.
  Fixture g;
  g.rules.write_only = {"token"};
  g.desired = {{"token", Value("")}};
  g.remote = {{"name", Value("n")}};
  auto wo = g.Build();
  ASSERT_NE(Field(wo.get(), "token"), nullptr);
  EXPECT_EQ(Field(wo.get(), "token")->kind, DiffKind::kWriteOnly);
}

TEST(DiffTest, ClearsMetadataAndShorthand) {
  Fixture f;
  f.desired = {{"metadata", Value(Object{{"a", Value("1")}})}, {"model", Value("m1")}};
  f.remote = {{"description", Value("old")},
              {"metadata", Value(Object{{"a", Value("1")}, {"b", Value("2")}})},
              {"model", Value(Object{{"id", Value("m1")}, {"speed", Value("fast")}})}};
  auto root = f.Build();
  // `description` is not declared but holds "old" at the service, and being clearable it is listed
  // to be emptied.
  EXPECT_EQ(Clears(root.get()), std::vector<std::string>{"description"});
  const Diff* meta = Field(root.get(), "metadata");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->fields.size(), 1u);
  // Metadata is compared in both directions, unlike other objects: key b, which only the service
  // has, counts as removed, and the equal key a leaves no entry.
  EXPECT_EQ(Field(meta, "b")->kind, DiffKind::kRemoved);
  // "m1" is read as {"id":"m1"}, which matches, and the service's extra `speed` is ignored.
  EXPECT_EQ(Field(root.get(), "model"), nullptr);

  Fixture g;
  g.remote = {{"metadata", Value(Object{{"a", Value("1")}, {"b", Value("2")}})}};
  // Leaving metadata out of the declaration altogether drops both keys. The temporary diff lives
  // until the end of this full expression, so it must not be split across statements.
  EXPECT_EQ(Field(g.Build().get(), "metadata")->fields.size(), 2u);
}

TEST(DiffTest, ImmutablePathsBlockOnlyOnceSet) {
  Fixture f;
  f.desired = {{"settings", Value(Object{{"region", Value("eu")}})}};
  f.remote = {{"settings", Value(Object{})}};
  auto root = f.Build();
  // The service has no region yet, so setting it for the first time is allowed although the path
  // is immutable.
  EXPECT_FALSE(
      CheckImmutable({"./t.yaml", &f.rules, &f.desired, &f.remote, &f.sensitive}, root.get()));

  // Now both immutable paths have a value at the service, and both are declared differently, so
  // one message has to name them together.
  f.remote = {{"settings", Value(Object{{"region", Value("us")}})}, {"name", Value("a")}};
  f.desired["name"] = Value("b");
  root = f.Build();
  auto err =
      CheckImmutable({"./t.yaml", &f.rules, &f.desired, &f.remote, &f.sensitive}, root.get());
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(),
            "name and settings.region cannot be changed after the resource is created; delete "
            "./t.yaml and apply again to replace it");
  // Touches takes a dotted path and follows it into nested members.
  EXPECT_TRUE(Touches(root.get(), "settings.region"));
  EXPECT_FALSE(Touches(root.get(), "other"));
}

// Packed copies (a declaration's and a reply's collections below the root) compare as their
// trees do, whichever order their keys came in.
TEST(DiffTest, PackedValuesCompareAsTheirTrees) {
  struct Case {
    std::string_view desired, remote;  // the member "x" of each
    bool equivalent;
  };
  // An object may have extra members on the service's side, but a list must match in length: [1,2]
  // against [1,2,3] differs. Declared empty values equal absent ones, so the third case holds
  // although no key is shared.
  const Case cases[] = {
      {R"({"b":1,"a":{"d":2,"c":[1,2]}})", R"({"a":{"e":5,"c":[1,2],"d":2.0},"z":null,"b":1})",
       true},
      {R"({"b":1,"a":{"c":[1,2]}})", R"({"a":{"c":[1,3]},"b":1})", false},
      {R"({"m":"","n":null,"o":{},"l":[]})", R"({"p":1})", true},
      {R"({"z":1,"y":2,"x":3})", R"({"x":3,"y":2})", false},
      {R"({"q":1})", R"({"r":0,"a":1,"c":3,"b":2})", false},
      {R"({"b":{"y":1,"x":2}})", R"({"b":{"x":2,"y":1}})", true},
      {R"([{"k":1,"j":2},{"k":2}])", R"([{"j":2,"k":1},{"extra":0,"k":2}])", true},
      {R"([1,2])", R"([1,2,3])", false},
      {R"([1,[2,{"a":"t"}]])", R"([1,[2,{"a":"u"}]])", false},
      {R"([])", R"(null)", true},
      {R"({"a":[1]})", R"([1])", false},
  };
  for (const Case& c : cases) {
    std::string desired = "{\"x\":" + std::string(c.desired) + "}";
    std::string remote = "{\"x\":" + std::string(c.remote) + "}";
    // Index 0 is the tree and index 1 the packed form, so each case is checked in four
    // combinations.
    const Value ours[] = {*json::ParseJSON(desired), *ParseYAML(desired)};
    const Value theirs[] = {*json::ParseJSON(remote), *ReadReply(remote)};
    // Guards the test itself: if the parser returned a tree here, the loops below would compare
    // trees twice and prove nothing about packed values.
    ASSERT_NE(ours[1].AsObject().at("x").packed(), nullptr);
    for (const Value& d : ours) {
      for (const Value& r : theirs) {
        EXPECT_EQ(Equivalent(d.Find("x"), r.Find("x")), c.equivalent)
            << c.desired << " against " << c.remote;
      }
    }
  }
}

// A diff as text, for comparing two diffs whole.
std::string Dump(const Diff* d) {
  // A null diff becomes "-", which keeps a pure move distinct from an entry with an empty diff.
  if (d == nullptr) return "-";
  std::string out = std::to_string(static_cast<int>(d->kind)) + "(";
  for (const auto& [name, field] : d->fields) out += name + ":" + Dump(field.get()) + " ";
  for (const ItemDiff& item : d->items) {
    out += std::to_string(item.before) + ">" + std::to_string(item.after) + ":" +
           Dump(item.diff.get()) + " ";
  }
  // Values are written only when set, so a value that is wrongly present or missing changes the
  // text as well.
  if (!d->before.IsNone()) out += "before=" + *json::ToJson(d->before) + " ";
  if (!d->after.IsNone()) out += "after=" + *json::ToJson(d->after);
  return out + ")";
}

// The diff of packed bodies is the diff of their trees: members met in key order, lists paired
// by identity or by position, metadata members the file dropped.
TEST(DiffTest, PackedBodiesDiffAsTheirTrees) {
  struct Case {
    std::string_view desired, remote;
  };
  const Case cases[] = {
      {R"({"s":{"b":1,"a":{"c":[1,2]},"z":"t"}})", R"({"s":{"z":"u","a":{"c":[1,3,4]},"b":1}})"},
      {R"({"tools":[{"name":"b","v":1},{"name":"a"}]})",
       R"({"tools":[{"name":"a"},{"v":2,"name":"b"},{"name":"c"}]})"},
      {R"({"plain":[{"k":1},{"k":2},{"k":3}]})", R"({"plain":[{"k":1},{"k":5}]})"},
      {R"({"plain":[1]})", R"({"plain":[1,2,3]})"},
      {R"({"metadata":{"b":"1","a":"2"}})", R"({"metadata":{"c":"3","a":"2","d":"4","b":"9"}})"},
      {R"({"name":"n"})", R"({"name":"n","metadata":{"y":"1","x":"2"}})"},
  };
  for (const Case& c : cases) {
    Fixture trees;
    trees.desired = json::ParseJSON(c.desired)->AsObject();
    trees.remote = json::ParseJSON(c.remote)->AsObject();
    Fixture packed;
    // JSON text is also accepted by the YAML reader, so one case text feeds both forms.
    packed.desired = ParseYAML(c.desired)->AsObject();
    packed.remote = ReadReply(c.remote)->AsObject();
    std::string want = Dump(trees.Build().get());
    // A case without any difference would give "-" on both sides and pass without testing
    // anything.
    EXPECT_NE(want, "-");
    EXPECT_EQ(Dump(packed.Build().get()), want) << c.desired << " against " << c.remote;
  }
}

}  // namespace
}  // namespace kiv::apply
