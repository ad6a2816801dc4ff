/*
 * Runs three text edits on JSON objects through tables of input and expected output: setting a
 * member, deleting one, and setting a value at a dotted path. Successful results are compared as
 * whole strings, so spacing and number spelling outside the edit, such as 1.50, are part of what
 * is pinned. Failures come back as an error whose message is mostly compared as well.
 */
#include "kiv/json/editor.h"

#include <gtest/gtest.h>

namespace kiv::json {
namespace {

TEST(SetMember, ReplacesInPlaceOrAppends) {
  struct Case {
    std::string in, key, value, want;
  };
  // A new member goes right after the last one, before any space that precedes the brace: "{ }"
  // gives {"a":1 }. The value is copied as given, so [1, 2] keeps its space. With duplicates the
  // last position survives.
  const Case cases[] = {
      {R"({"model": "m", "stream": false, "n": 1.50})", "stream", "true",
       R"({"model": "m", "stream": true, "n": 1.50})"},
      {R"({"model": "m"} )", "stream", "true", R"({"model": "m","stream":true} )"},
      {"{}", "a", "[1, 2]", R"({"a":[1, 2]})"},
      {"{ }", "a", "1", R"({"a":1 })"},
      {R"({"a":{"deep":[1]},"b":2})", "a", "null", R"({"a":null,"b":2})"},
      {R"({"k":1, "x":0, "k":2})", "k", "3", R"({"x":0, "k":3})"},  // one member remains
      {R"({"k":1,"k":2})", "k", "3", R"({"k":3})"},
      {R"({"a":1})", "<b>", "2", R"({"a":1,"\u003cb\u003e":2})"},
      {R"({"\u0061":1})", "a", "2", R"({"\u0061":2})"},  // an escaped key is the same key
  };
  for (const Case& c : cases) {
    auto got = SetMember(c.in, c.key, c.value);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(SetMember, RejectsBadInput) {
  EXPECT_EQ(SetMember("[1]", "a", "1").error().message(),
            "json: cannot edit members of a non-object");
  EXPECT_EQ(SetMember("{", "a", "1").error().message(), "unexpected end of JSON input");
  // A value that is not one JSON value could smuggle extra members in.
  EXPECT_EQ(SetMember("{}", "a", R"(1,"admin":true)").error().message(),
            "json: invalid value: invalid character ',' after top-level value");
  EXPECT_FALSE(SetMember("{}", "a", "").has_value());
}

TEST(DeleteMember, RemovesMemberAndComma) {
  struct Case {
    std::string in, key, want;
  };
  // The comma goes with the member, and so does the space after it when the first member is
  // removed. Other spaces stay, so { "a":1 } leaves two. An absent key succeeds and returns the
  // input text.
  const Case cases[] = {
      {R"({"a":1, "b":2, "c":3})", "b", R"({"a":1, "c":3})"},
      {R"({"a":1, "b":2})", "a", R"({"b":2})"},
      {R"({"a":1, "b":2})", "b", R"({"a":1})"},
      {R"({ "a":1 })", "a", "{  }"},
      {R"({"a":1,"b":2,"a":3})", "a", R"({"b":2})"},
      {R"({"a":1,"a":2})", "a", "{}"},
      {R"({"a":1})", "zz", R"({"a":1})"},
      {R"({"a":{"b":1}})", "b", R"({"a":{"b":1}})"},  // only the object's own members
  };
  for (const Case& c : cases) {
    auto got = DeleteMember(c.in, c.key);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(SetPath, CreatesIntermediateObjects) {
  struct Case {
    std::string in, path, value, want;
  };
  // A null on the way is replaced by an object, as if it were absent. A backslash before a dot
  // makes the dot part of the name, so a\.b sets one member.
  const Case cases[] = {
      {R"({"a":{"b":1,"c":2}})", "a.b", "9", R"({"a":{"b":9,"c":2}})"},
      {R"({"x":1})", "a.b.c", R"("v")", R"({"x":1,"a":{"b":{"c":"v"}}})"},
      {R"({"a":{}})", "a.b", "true", R"({"a":{"b":true}})"},
      {R"({"a":null})", "a.b", "1", R"({"a":{"b":1}})"},
      {"{}", "top", "1", R"({"top":1})"},
      {"{}", R"(a\.b)", "1", R"({"a.b":1})"},
  };
  for (const Case& c : cases) {
    auto got = SetPath(c.in, c.path, c.value);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in << " " << c.path;
  }
  // A number on the way is not overwritten; the error names the full path and the member that
  // blocked it.
  auto blocked = SetPath(R"({"a":5})", "a.b", "1");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), R"(json: cannot set a.b: member "a" is not an object)");
}

}  // namespace
}  // namespace kiv::json
