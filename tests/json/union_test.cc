#include "kiv/json/union.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <kiv/json/document.h>
#include <kiv/json/exactness.h>
#include <kiv/json/param_encode.h>

namespace kiv::json {
namespace {

Exactness E(uint32_t cm, uint32_t cmm, uint32_t rm, uint32_t fe, uint32_t co, uint8_t ex) {
  Exactness e;
  e.const_match = cm;
  e.const_mismatch = cmm;
  e.required_missing = rm;
  e.field_errors = fe;
  e.coercions = co;
  e.extras = ex;
  return e;
}

TEST(ExactnessTest, Ranking) {
  struct Case {
    Exactness a, b;
    bool a_better, b_better;
  };
  const Case cases[] = {
      {E(0, 0, 0, 0, 0, 0), E(0, 0, 0, 0, 0, 0), false, false},
      {E(1, 0, 5, 0, 0, 0), E(0, 0, 0, 0, 0, 0), true, false},  // a constant hit outranks all
      {E(1, 0, 0, 0, 0, 0), E(2, 1, 0, 0, 0, 0), true, false},  // the second has no hit
      {E(1, 1, 0, 0, 0, 0), E(0, 0, 0, 0, 0, 0), true, false},  // no hit: more matches
      {E(0, 1, 0, 0, 0, 0), E(0, 0, 1, 1, 1, 1), true, false},  // mismatches count no further
      {E(0, 0, 0, 0, 1, 0), E(0, 0, 0, 0, 0, 1), false, true},  // coercions weigh before extras
      {E(0, 0, 1, 0, 0, 0), E(0, 0, 0, 3, 0, 0), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.BetterThan(c.b), c.a_better);
    EXPECT_EQ(c.b.BetterThan(c.a), c.b_better);
  }
  EXPECT_TRUE(E(3, 0, 0, 0, 0, 0).Perfect());
  Exactness sum = E(1, 1, 1, 1, 1, 0);
  sum.Absorb(E(5, 5, 1, 1, 1, 1));
  EXPECT_EQ(sum.const_match, 1u);  // constant counts are never absorbed
  EXPECT_EQ(sum.required_missing, 2u);
  EXPECT_EQ(sum.extras, 1);
}

// Two request records told apart by "type", and a third without a constant.
constexpr FieldDesc Member(std::string_view key, ValueKind kind, std::string_view constant = "",
                           bool required = false) {
  FieldDesc f;
  f.key = key;
  f.name = key;
  f.kind = kind;
  f.constant = constant;
  f.required = required;
  return f;
}
constexpr TypeDesc Params(std::string_view name, std::span<const FieldDesc> fields) {
  TypeDesc t;
  t.name = name;
  t.form = TypeForm::kParams;
  t.fields = fields;
  return t;
}
constexpr VariantDesc Variant(std::string_view value, const TypeDesc* type) {
  VariantDesc v;
  v.value = value;
  v.type = type;
  return v;
}

constexpr FieldDesc kTextFields[] = {Member("type", ValueKind::kString, "text"),
                                     Member("text", ValueKind::kString, "", true)};
constexpr FieldDesc kImageFields[] = {Member("type", ValueKind::kString, "image"),
                                      Member("width", ValueKind::kInt, "", true)};
constexpr FieldDesc kPlainFields[] = {Member("width", ValueKind::kInt),
                                      Member("text", ValueKind::kString)};
constexpr TypeDesc kText = Params("Text", kTextFields);
constexpr TypeDesc kImage = Params("Image", kImageFields);
constexpr TypeDesc kPlain = Params("Plain", kPlainFields);
constexpr VariantDesc kVariants[] = {Variant("text", &kText), Variant("image", &kImage)};

TypeDesc UnionOf(std::span<const VariantDesc> variants, std::string_view discriminator) {
  TypeDesc t;
  t.name = "Block";
  t.form = TypeForm::kParamUnion;
  t.variants = variants;
  t.discriminator = discriminator;
  return t;
}

base::Result<int> Choose(const TypeDesc& u, const char* json, bool strict = false) {
  Document doc = Document::Parse(json);
  Exactness fit;
  return ChooseVariant(u, doc.root(), strict, &fit);
}

TEST(UnionTest, RegisteredDiscriminator) {
  TypeDesc u = UnionOf(kVariants, "type");
  EXPECT_EQ(Choose(u, R"({"type":"image","width":3})").value(), 1);
  EXPECT_EQ(Choose(u, R"({"type":"text"})").value(), 0);
  for (const char* json : {R"({"width":3})", R"({"type":"video"})", R"({"type":1})"}) {
    auto r = Choose(u, json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().message(), "apijson: was not able to find discriminated union variant");
  }
  auto r = Choose(u, R"("just text")");  // best fit skips every record variant
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "apijson: was not able to coerce type as union");
}

TEST(UnionTest, DerivedDiscriminatorAndBestFit) {
  TypeDesc u = UnionOf(kVariants, "");
  DerivedDiscriminator d = DeriveDiscriminator(u);
  EXPECT_EQ(d.key, "type");
  EXPECT_EQ(Choose(u, R"({"type":"image"})").value(), 1);
  // No derived value matches: the record that fits best wins.
  EXPECT_EQ(Choose(u, R"({"width":3})").value(), 1);
  EXPECT_EQ(Choose(u, R"({"text":"a"})").value(), 0);
}

// A union whose descriptor names its derived key, as the generated ones do.
constexpr TypeDesc kOnce{"Once", TypeForm::kParamUnion, {}, kVariants, "",
                         false,  &DerivedOnce<&kOnce>};

TEST(UnionTest, ANamedDerivedKeyIsBuiltOnceAndReadBy) {
  const DerivedDiscriminator& first = kOnce.derived();
  EXPECT_EQ(&kOnce.derived(), &first);
  EXPECT_EQ(first.key, "type");
  EXPECT_EQ(first.variants, DeriveDiscriminator(kOnce).variants);
  EXPECT_EQ(Choose(kOnce, R"({"type":"image"})").value(), 1);
  EXPECT_EQ(Choose(kOnce, R"({"text":"a"})").value(), 0);
}

TEST(UnionTest, AmbiguousValuesAndTies) {
  constexpr static FieldDesc kOther[] = {Member("type", ValueKind::kString, "text"),
                                         Member("kind", ValueKind::kString, "a"),
                                         Member("width", ValueKind::kInt)};
  constexpr static TypeDesc kOtherDesc = Params("Other", kOther);
  const VariantDesc variants[] = {Variant("", &kText), Variant("", &kOtherDesc),
                                  Variant("", &kPlain)};
  TypeDesc u = UnionOf(variants, "");
  // "text" under "type" is shared, so "kind" (one clean value) is the derived key.
  EXPECT_EQ(DeriveDiscriminator(u).key, "kind");
  // A tie keeps the variant that comes first.
  const VariantDesc twins[] = {Variant("", &kPlain), Variant("", &kPlain)};
  EXPECT_EQ(Choose(UnionOf(twins, ""), R"({"width":1})").value(), 0);
}

// A record without a constant type whose type may hold only a closed set of texts, beside
// records told by constant types, as the tool searches sit beside the built-in tools.
TEST(UnionTest, ClosedTypeSetsJoinTheDerivedKey) {
  static constexpr std::string_view kSearchTypes[] = {"search_v2", "search"};
  FieldDesc search_type = Member("type", ValueKind::kString);
  search_type.legal_values = kSearchTypes;
  const FieldDesc search_fields[] = {search_type, Member("name", ValueKind::kString, "search")};
  const TypeDesc search = Params("Search", search_fields);
  // A closed set that repeats another variant's constant names neither.
  static constexpr std::string_view kClashing[] = {"image", "figure"};
  FieldDesc clash_type = Member("type", ValueKind::kString);
  clash_type.legal_values = kClashing;
  const FieldDesc clash_fields[] = {clash_type, Member("height", ValueKind::kInt)};
  const TypeDesc clash = Params("Clash", clash_fields);
  // Custom has no constant and fits any type and name perfectly, and comes first.
  const FieldDesc custom_fields[] = {Member("type", ValueKind::kString),
                                     Member("name", ValueKind::kString)};
  const TypeDesc custom = Params("Custom", custom_fields);
  const VariantDesc variants[] = {Variant("", &custom), Variant("", &kText), Variant("", &kImage),
                                  Variant("", &search), Variant("", &clash)};
  TypeDesc u = UnionOf(variants, "");
  DerivedDiscriminator d = DeriveDiscriminator(u);
  EXPECT_EQ(d.key, "type");
  const std::map<std::string_view, int> want = {
      {"text", 1}, {"search_v2", 3}, {"search", 3}, {"figure", 4}};
  EXPECT_EQ(d.variants, want);
  EXPECT_EQ(Choose(u, R"({"type":"search_v2","name":"search"})").value(), 3);
  EXPECT_EQ(Choose(u, R"({"type":"search"})").value(), 3);
  // The shared text is left to the fit, where the constant match wins.
  EXPECT_EQ(Choose(u, R"({"type":"image","height":1})").value(), 2);
  EXPECT_EQ(Choose(u, R"({"type":"other","name":"x"})").value(), 0);
}

TEST(UnionTest, StrictNeedsAPerfectFit) {
  const VariantDesc variants[] = {Variant("", &kPlain)};
  TypeDesc u = UnionOf(variants, "");
  EXPECT_TRUE(Choose(u, R"({"width":"3"})").has_value());
  // Strict: the member fails, the variant stays a candidate with a field error, and an
  // imperfect best is refused.
  auto r = Choose(u, R"({"width":"3"})", true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "apijson: was not able to coerce type as union strictly");
  // Lenient but imperfect: an unknown member.
  EXPECT_FALSE(Choose(u, R"({"width":3,"x":1})", true).has_value());
  EXPECT_TRUE(Choose(u, R"({"width":3})", true).has_value());
}

TEST(UnionTest, ScalarVariants) {
  VariantDesc text;
  text.kind = ValueKind::kString;
  text.optional = true;
  text.accessor = "OfString";
  VariantDesc list;
  list.kind = ValueKind::kList;
  list.element = ValueKind::kString;
  list.accessor = "OfStringArray";
  const VariantDesc variants[] = {text, list, Variant("", &kText)};
  TypeDesc u = UnionOf(variants, "");
  EXPECT_EQ(Choose(u, R"("hi")").value(), 0);
  EXPECT_EQ(Choose(u, R"(["a"])").value(), 1);
  EXPECT_EQ(Choose(u, R"({"type":"text","text":"a"})").value(), 2);
}

TEST(UnionTest, RequiredMembersOfRequestRecords) {
  Exactness fit;
  Document doc = Document::Parse(R"({"type":"text","text":null,"extra":1})");
  ScoreRecord(kText, doc.root(), false, &fit);
  EXPECT_EQ(fit.required_missing, 1u);  // a null plain member is not seen
  EXPECT_EQ(fit.const_match, 1u);
  EXPECT_EQ(fit.extras, 1);
}

TEST(UnionTest, LegalValuesCountCoercions) {
  static constexpr std::string_view kTiers[] = {"auto", "standard_only"};
  FieldDesc tier = Member("service_tier", ValueKind::kString);
  tier.legal_values = kTiers;
  const FieldDesc fields[] = {tier};
  TypeDesc batch = Params("Batch", fields);
  for (auto [json, coercions] :
       {std::pair{R"({"service_tier":"auto"})", 0u}, std::pair{R"({"service_tier":"Auto"})", 1u},
        std::pair{R"({"service_tier":"priority"})", 1u}}) {
    Exactness fit;
    Document doc = Document::Parse(json);
    ScoreRecord(batch, doc.root(), false, &fit);
    EXPECT_EQ(fit.coercions, coercions) << json;
  }
}

// A request union as the generator writes one.
struct Choice {
  static constexpr std::string_view kTypeName = "quorvelid.ToolUnionParam";
  Opt<std::string> of_string;
  std::optional<std::vector<std::string>> of_list;
  Constant<"all"> of_all;
  ParamMeta meta;
  base::Status AppendJSON(std::string* out) const {
    UnionEncoder e(kTypeName, meta);
    e.Member(of_string);
    e.Member(of_list);
    e.Member(of_all);
    return e.Finish(out);
  }
};

TEST(UnionTest, EncodingNeedsOnePresentMember) {
  Choice c;
  EXPECT_EQ(Marshal(c).value(), "null");
  c.meta.SetOverride(R"({"a": 1})");
  EXPECT_EQ(Marshal(c).value(), R"({"a":1})");
  c.of_string = Opt<std::string>::Null();  // a null member counts as present
  EXPECT_EQ(Marshal(c).value(), "null");
  c.of_list = std::vector<std::string>();
  auto r = Marshal(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "json: error calling MarshalJSON for type quorvelid.ToolUnionParam: expected union to "
            "have only one present variant, got 2");
  c.of_string = Opt<std::string>();
  EXPECT_EQ(Marshal(c).value(), "[]");
  c.of_list.reset();
  c.of_all = Constant<"all">("all");
  EXPECT_EQ(Marshal(c).value(), R"("all")");

  // Reached as a member of a list, the failure names the union once more.
  c.of_string = "x";
  std::vector<Choice> tools = {c};
  std::string out;
  auto s = AppendValue(&out, tools);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "json: error calling MarshalJSON for type quorvelid.ToolUnionParam: json: error "
            "calling MarshalJSON for type quorvelid.ToolUnionParam: expected union to have only "
            "one present variant, got 2");
}

}  // namespace
}  // namespace kiv::json
