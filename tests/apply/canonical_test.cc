#include "apply/canonical.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <random>

#include "apply/body_path.h"
#include "apply/model.h"
#include "apply/reply_reader.h"
#include "apply/yaml_reader.h"

namespace kiv::apply {
namespace {

std::string Canon(const Value& v) {
  auto text = CanonicalJSON(v);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(CanonicalTest, HashesOfTheFixedExamples) {
  EXPECT_EQ(Canon(Value(Object{})), "{}");
  EXPECT_EQ(*HashBody(Object{}), "50690c8335f80a1d1c12cd33e133ffd4");
  Object a1{{"a", Value(1)}};
  EXPECT_EQ(Canon(Value(a1)), "{\"a\":1}");
  EXPECT_EQ(*HashBody(a1), "0e913d19927dc35e58034f5626346ae1");
}

TEST(CanonicalTest, NumbersFromEverySideAgree) {
  struct Case {
    Value in;
    std::string want;
  };
  const Case cases[] = {
      {Value(3), "3"},
      {Value(3.0), "3"},
      {Value(Number::Literal("3.0")), "3"},
      {Value(Number::Literal("+5")), "5"},
      {Value(Number::Literal("007")), "7"},
      {Value(Number::Literal("2.50")), "2.5"},
      {Value(Number::Literal("1e3")), "1000"},
      {Value(-0.0), "0"},
      {Value(0.1), "0.1"},
      {Value(0.0001), "0.0001"},
      {Value(123456.5), "123456.5"},
      {Value(1234567.5), "1.2345675e+06"},
      {Value(1e-05), "1e-05"},
      {Value(1e21), "1e+21"},
      {Value(9007199254740992.0), "9.007199254740992e+15"},
      // Whole numbers up to 2^64-1 keep their digits from a reply as from a file.
      {Value(Number::Literal("18446744073709551615")), "18446744073709551615"},
      {Value(Number::Uint(18446744073709551615ull)), "18446744073709551615"},
      {Value(Number::Literal("9223372036854775808")), "9223372036854775808"},
      // Beyond it, a double's exponent form.
      {Value(Number::Literal("18446744073709551616")), "1.8446744073709552e+19"},
      {Value(Number::Literal("-9223372036854775809")), "-9.223372036854776e+18"},
      {Value(Number::Literal("1e400")), "1e400"},
  };
  for (const Case& c : cases) EXPECT_EQ(Canon(c.in), c.want) << c.want;
}

TEST(CanonicalTest, UnsignedRangeMatchesAcrossFileAndReply) {
  auto file = ParseYAMLMap("limit: 18446744073709551615\n", "f");
  ASSERT_TRUE(file.has_value());
  Object reply{{"limit", Value(Number::Literal("18446744073709551615"))}};
  const KindRules none;
  EXPECT_EQ(*HashBody(*file), *HashCopy(reply, none));
  // The earlier form rounded the reply's literal; it stays available to match old lockfiles.
  EXPECT_EQ(*HashCopy(reply, none, {.legacy = true}),
            Digest(R"({"limit":1.8446744073709552e+19})"));
  Object small{{"limit", Value(Number::Literal("12"))}};
  EXPECT_EQ(*HashCopy(small, none, {.legacy = true}), *HashCopy(small, none));
}

TEST(CanonicalTest, TextsAndMemberOrder) {
  Object ba{{"b", Value(1)}, {"a", Value("x<&\n\x01\xff\u2028")}};
  EXPECT_EQ(Canon(Value(ba)), "{\"a\":\"x\\u003c\\u0026\\n\\u0001\\ufffd\\u2028\",\"b\":1}");
  EXPECT_EQ(Canon(Value(List{Value(), Value(true), Value(List{}), Value(Object{})})),
            "[null,true,[],{}]");
  EXPECT_FALSE(CanonicalJSON(Value(std::nan(""))).has_value());
}

// A copy read packed or as a tree is hashed as the text of its cleaned copy.
TEST(CanonicalTest, HashCopyLeavesOutPathsAndEmptyMembers) {
  KindRules rules;
  rules.computed = {"id", "model.stamp"};
  rules.write_only = {"resources[].token", "tools[].configs[].secret"};
  rules.fields = {{"id", {}}, {"name", {}}};
  struct Case {
    std::string_view copy, cleaned;
  };
  const Case cases[] = {
      {R"({"id":"x","name":"n","description":"","metadata":{},"resources":[{"token":"s"}]})",
       R"({"name":"n","resources":[{}]})"},
      {R"({"f":false,"z":0,"l":[{"n":null}],"e":[],"o":{"n":null}})",
       R"({"f":false,"l":[{}],"z":0})"},
      {R"({"x":{"a":null,"b":{"c":""},"d":[{"e":null},{}],"f":[],"g":{"h":1}},"y":[],"k":{}})",
       R"({"x":{"d":[{},{}],"g":{"h":1}}})"},
      // A list keeps its elements: nulls, empty texts and lists among them as they are.
      {R"({"z":{"w":[{"v":{}},[{"n":null}],3,null,""]},"q":{"s":{"t":{"u":""}},"r":1},"p":[[],""]})",
       R"({"p":[[],""],"q":{"r":1},"z":{"w":[{},[{"n":null}],3,null,""]}})"},
      {R"({"model":{"stamp":1,"id":"m"},"tools":[{"configs":[{"secret":"x","on":true},
          {"secret":"y"}]},{"name":"n"},"t"]})",
       R"({"model":{"id":"m"},"tools":[{"configs":[{"on":true},{}]},{"name":"n"},"t"]})"},
  };
  for (const Case& c : cases) {
    const std::string want = *HashBody(json::ParseJSON(c.cleaned)->AsObject());
    EXPECT_EQ(*HashCopy(json::ParseJSON(c.copy)->AsObject(), rules), want) << c.copy;
    EXPECT_EQ(*HashCopy(ReadReply(c.copy)->AsObject(), rules), want) << c.copy;
  }
  // With the members the declaration knows, the others at the top are left out too.
  const Object later{{"name", Value("n")}, {"new_member", Value(1)}, {"extra", Value(2)}};
  const Object known{{"extra", Value(2)}};
  EXPECT_EQ(*HashCopy(later, rules, {.known = &known}),
            *HashBody(Object{{"name", Value("n")}, {"extra", Value(2)}}));
}

// What HashCopy hashes, kept here to compare with: a service copy cleaned as a tree. The kind's
// computed paths deleted as DeletePath reads them, its write-only paths with each "[]." standing
// for every object element of the list there, then each object's null, empty-text and empty-list
// members dropped and those that clean to nothing; a list keeps its elements, object elements
// cleaned and any other as it is.
namespace reference {

Value* Place(Object& object, std::string_view path) {
  Object* holder = &object;
  Value* at = nullptr;
  for (size_t start = 0;;) {
    size_t dot = path.find('.', start);
    auto it = holder->find(std::string(path.substr(start, dot - start)));
    if (it == holder->end()) return nullptr;
    at = &it->second;
    if (dot == std::string_view::npos) return at;
    if (!at->IsObject()) return nullptr;
    holder = &at->AsObject();
    start = dot + 1;
  }
}

void DeleteWildcard(Object& object, std::string_view path) {
  size_t cut = path.find("[].");
  if (cut == std::string_view::npos) return DeletePath(object, path);
  Value* list = Place(object, path.substr(0, cut));
  if (list == nullptr || !list->IsList()) return;
  for (Value& element : list->AsList()) {
    if (element.IsObject()) DeleteWildcard(element.AsObject(), path.substr(cut + 3));
  }
}

void Clean(Object& object) {
  for (auto it = object.begin(); it != object.end();) {
    Value& v = it->second;
    if (v.IsObject()) Clean(v.AsObject());
    if (v.IsList()) {
      for (Value& element : v.AsList()) {
        if (element.IsObject()) Clean(element.AsObject());
      }
    }
    it = json::IsEmptyValue(&v) ? object.erase(it) : std::next(it);
  }
}

// The earlier hash's numbers: a whole literal past the signed 64-bit range and within the
// unsigned one went through a double.
void EarlierNumbers(Value& v) {
  if (v.IsObject()) {
    for (auto& [key, member] : v.AsObject()) EarlierNumbers(member);
  } else if (v.IsList()) {
    for (Value& item : v.AsList()) EarlierNumbers(item);
  } else if (v.IsNumber() && v.AsNumber().form() == Number::Form::kLiteral) {
    const std::string& text = v.AsNumber().literal();
    const std::string_view unsigned_part = std::string_view(text).substr(text.starts_with('+'));
    const bool digits = !unsigned_part.empty() &&
                        unsigned_part.find_first_not_of("0123456789") == std::string_view::npos;
    errno = 0;
    (void)std::strtoll(text.c_str(), nullptr, 10);
    const bool past_signed = errno == ERANGE;
    errno = 0;
    (void)std::strtoull(text.c_str(), nullptr, 10);
    if (digits && past_signed && errno == 0) v = Value(std::strtod(text.c_str(), nullptr));
  }
}

// `copy` is a tree.
std::string Hash(const Object& copy, const KindRules& rules, CopyHashing how) {
  Object cleaned = copy;  // a tree's copy is deep
  for (const std::string& path : rules.computed) DeletePath(cleaned, path);
  for (const std::string& path : rules.write_only) DeleteWildcard(cleaned, path);
  Clean(cleaned);
  if (how.known != nullptr) {
    std::erase_if(cleaned, [&](const auto& member) {
      return !rules.fields.contains(member.first) && !how.known->contains(member.first);
    });
  }
  Value body(std::move(cleaned));
  if (how.legacy) EarlierNumbers(body);
  return HashBody(body.AsObject()).value_or("failed");
}

}  // namespace reference

// Service copies of every shape the cleaning meets: nulls, empty texts, empty and full lists and
// objects at every level, lists in lists, members that the paths name, keys out of order, numbers
// of both hash forms.
class CopyMaker {
 public:
  explicit CopyMaker(unsigned seed) : random_(seed) {}

  std::string Object_(int depth) {
    std::vector<std::string_view> keys(std::begin(kKeys), std::end(kKeys));
    std::shuffle(keys.begin(), keys.end(), random_);
    keys.resize(Pick(depth == 0 ? 7 : 5));
    std::string out = "{";
    for (std::string_view key : keys) {
      if (out.size() > 1) out += ',';
      out += "\"" + std::string(key) + "\":" + Any(depth + 1);
    }
    return out + "}";
  }

 private:
  static constexpr std::string_view kKeys[] = {"a",         "b",       "c",     "id",   "k",
                                               "token",     "secret",  "tools", "x[]",  "y",
                                               "resources", "configs", "model", "stamp"};
  // Whole numbers below, within and past the unsigned range beyond the signed one.
  static constexpr std::string_view kScalars[] = {"null",
                                                  "\"\"",
                                                  "\"t<&\\n\"",
                                                  "true",
                                                  "false",
                                                  "0",
                                                  "-0",
                                                  "1.50",
                                                  "1e400",
                                                  "7",
                                                  "-9223372036854775809",
                                                  "9223372036854775808",
                                                  "18446744073709551615",
                                                  "18446744073709551616"};

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Any(int depth) {
    switch (depth < 5 ? Pick(4) : 0) {
      case 1:
        return Object_(depth);
      case 2: {
        std::string out = "[";
        for (size_t n = Pick(4); n > 0; --n) out += (out.size() > 1 ? "," : "") + Any(depth + 1);
        return out + "]";
      }
      default:
        return std::string(kScalars[Pick(std::size(kScalars))]);
    }
  }

  std::mt19937 random_;
};

// The hash is the text of the copy cleaned as above, whether the copy was read packed or as a
// tree, in both number forms, with and without the members the declaration knows.
TEST(CanonicalTest, HashCopyIsTheHashOfTheCleanedCopy) {
  KindRules rules;
  rules.computed = {"id", "model.stamp", "a.b", "x[].y", "tools.configs"};
  rules.write_only = {
      "resources[].token", "tools[].configs[].secret", "b.c", "a[].k", "c[].a[].b", "y[]."};
  rules.fields = {{"a", {}}, {"id", {}}, {"tools", {}}};
  const Object known{{"c", Value(1)}, {"k", Value()}};
  CopyMaker maker(66);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = maker.Object_(0);
    base::Result<Value> tree = json::ParseJSON(text);
    base::Result<Value> packed = ReadReply(text);
    ASSERT_TRUE(tree && packed) << text;
    for (bool legacy : {false, true}) {
      for (const Object* with : {static_cast<const Object*>(nullptr), &known}) {
        CopyHashing how{legacy, with};
        const std::string want = reference::Hash(tree->AsObject(), rules, how);
        EXPECT_EQ(HashCopy(tree->AsObject(), rules, how).value_or("failed"), want) << text;
        EXPECT_EQ(HashCopy(packed->AsObject(), rules, how).value_or("failed"), want) << text;
      }
    }
  }
}

}  // namespace
}  // namespace kiv::apply
