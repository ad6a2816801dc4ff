/*
 * Checks that Value behaves as an independent value whatever it holds: copies are deep, moves keep
 * the contents, and assignment works between any two kinds in the sample set. EveryKind supplies
 * that set, and the copy and move tests run through it singly and in pairs. The later tests fix
 * what the accessors give for the wrong kind, how number forms compare, and how a none value
 * differs from null.
 */
#include "kiv/json/value.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using kiv::json::List;
using kiv::json::Number;
using kiv::json::Object;
using kiv::json::Value;

// One of every kind and number form, with the heap-held ones (a long text, a literal, a list,
// an object) where a shallow copy or a lost move would show.
std::vector<Value> EveryKind() {
  // The unsigned number is the greatest uint64_t, which int64_t cannot hold, and the literal has
  // more digits than a double keeps, so a detour through another number form would show as a
  // difference.
  return {
      Value(),
      Value(nullptr),
      Value(true),
      Value(int64_t{-7}),
      Value(Number::Uint(18446744073709551615ull)),
      Value(2.5),
      Value(Number::Literal("1.50000000000000000001")),
      Value("short"),
      Value(std::string(100, 'x')),
      Value(List{Value(1), Value("a"), Value(List{Value(nullptr)})}),
      Value(Object{{"k", Value(Object{{"deep", Value(std::string(40, 'y'))}})}}),
      Value(Object{}),
      Value(List{}),
  };
}

TEST(ValueLayout, StaysSmall) {
  // One alternative at a time: the widest is a text; the map of an object is held on the heap.
  EXPECT_LE(sizeof(Value), 40u);
  EXPECT_LE(sizeof(Number), 16u);
}

TEST(ValueLayout, CopiesAndMovesOfEveryKind) {
  for (const Value& original : EveryKind()) {
    std::string shown = kiv::json::ToJson(original).value_or("?");
    Value copy(original);
    EXPECT_EQ(copy, original) << shown;
    EXPECT_EQ(copy.type(), original.type()) << shown;
    // A none value and a null both answer IsNull and print as null, so IsNone is compared on its
    // own.
    EXPECT_EQ(copy.IsNone(), original.IsNone()) << shown;

    Value moved(std::move(copy));
    EXPECT_EQ(moved, original) << shown;
    // What is left behind is still a value that can be read and given a new one.
    (void)kiv::json::ToJson(copy);
    // Gives new contents to a moved-from value. This must not disturb what moved took over,
    // because moved is the source of the next move.
    copy = original;
    EXPECT_EQ(copy, original) << shown;

    Value assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, original) << shown;

    Value& self = assigned;
    // An assignment that dropped its old contents before copying would lose the value here, since
    // source and target are the same object.
    assigned = self;
    EXPECT_EQ(assigned, original) << shown;
  }
}

TEST(ValueLayout, AssignmentAcrossKinds) {
  const std::vector<Value> kinds = EveryKind();
  for (const Value& from : kinds) {
    // Pairs all 13 samples with one another, 169 in total, the same kind included. Each assignment
    // has to end the old contents and start the new, whether or not either is held on the heap.
    for (const Value& to : kinds) {
      Value by_copy(from);
      by_copy = to;
      EXPECT_EQ(by_copy, to) << kiv::json::ToJson(from).value_or("?")
                             << " := " << kiv::json::ToJson(to).value_or("?");
      Value by_move(from);
      // The move needs a source of its own, because to is const and is still the expected value
      // below.
      Value source(to);
      by_move = std::move(source);
      EXPECT_EQ(by_move, to);
      EXPECT_EQ(by_move.type(), to.type());
    }
  }
}

TEST(ValueLayout, CopiesAreIndependent) {
  Value original(Object{{"list", Value(List{Value(1)})},
                        {"text", Value(std::string(30, 't'))},
                        {"n", Value(Number::Literal("12"))}});
  Value copy = original;
  // Changes a nested list, a text and a number literal and adds a key. Contents shared between the
  // two values would show up in the original.
  copy.AsObject()["list"].AsList().push_back(Value(2));
  copy.AsObject()["text"] = Value("changed");
  copy.AsObject()["n"] = Value(Number::Literal("13"));
  copy.AsObject()["new"] = Value(true);

  EXPECT_EQ(original.Find("list")->AsList().size(), 1u);
  EXPECT_EQ(original.Find("text")->AsString(), std::string(30, 't'));
  EXPECT_EQ(original.Find("n")->AsNumber().literal(), "12");
  EXPECT_EQ(original.Find("new"), nullptr);
  // Members print in key order and not in the order of insertion: "new" was added last but comes
  // before "text". The literal prints without quotes.
  EXPECT_EQ(kiv::json::ToJson(copy).value(),
            R"({"list":[1,2],"n":13,"new":true,"text":"changed"})");
}

TEST(ValueLayout, NestedMutationSurvivesGrowth) {
  // Filling a list moves its items as it grows; members written earlier must come along.
  Value root(Object{});
  root.AsObject()["items"] = Value(List{});
  for (int i = 0; i < 100; ++i) {
    // Looked up again in each round, and back() is called only after the push, because growth may
    // move the items and leave older references dangling.
    List& list = root.AsObject()["items"].AsList();
    list.push_back(Value(Object{}));
    list.back().AsObject()["i"] = Value(i);
    list.back().AsObject()["tags"] = Value(List{Value(std::string(20, 'a' + i % 26))});
  }
  const List& list = root.Find("items")->AsList();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[57].Find("i")->AsInt(), 57);
  // The letter is 'a' + 57 % 26, and 57 % 26 is 5, which gives 'f'.
  EXPECT_EQ(list[57].Find("tags")->AsList()[0].AsString(), std::string(20, 'f'));
}

TEST(ValueLayout, AnEmptyObjectIsOneObject) {
  Value emptied(Object{{"a", Value(1)}});
  emptied.AsObject().erase("a");
  // An object that lost its last member must equal one built empty, however the two are stored.
  EXPECT_EQ(emptied, Value(Object{}));
  EXPECT_TRUE(Value(Object{}).IsObject());
  EXPECT_NE(Value(Object{}), Value(List{}));
  EXPECT_NE(Value(Object{}), Value());

  Value filled(Object{});
  // An empty object accepts members through AsObject(), unlike a value of another kind, where such
  // a write has no effect on the value.
  filled.AsObject()["k"] = Value("v");
  EXPECT_EQ(kiv::json::ToJson(filled).value(), R"({"k":"v"})");
}

TEST(ValueLayout, AccessorsOfAnotherKindReadEmpty) {
  Value text("keep");
  EXPECT_TRUE(text.AsList().empty());
  EXPECT_TRUE(text.AsObject().empty());
  // Writing through them leaves the value as it was.
  text.AsList().push_back(Value(1));
  text.AsObject()["k"] = Value(2);
  EXPECT_EQ(text, Value("keep"));
  // A placeholder that kept the item pushed above would show it here, so each call on the wrong
  // kind has to give an empty list.
  EXPECT_TRUE(text.AsList().empty());
  EXPECT_TRUE(text.AsObject().empty());

  EXPECT_EQ(text.AsInt(), 0);
  EXPECT_FALSE(text.AsBool());
  // A text also reports the kInt form, so the form alone does not prove that a value is a number;
  // the kind must be checked first.
  EXPECT_EQ(text.AsNumber().form(), Number::Form::kInt);
  EXPECT_EQ(Value(1).AsString(), "");
  // The accessors do not convert between number forms, even where the amount would fit: an
  // unsigned 5 reads as 0 through AsInt, and so does the literal "5".
  EXPECT_EQ(Value(Number::Uint(5)).AsInt(), 0);
  EXPECT_EQ(Value(5).AsDouble(), 0);
  EXPECT_EQ(Value(2.5).AsInt(), 0);
  EXPECT_EQ(Value(Number::Literal("5")).AsInt(), 0);
  EXPECT_EQ(Value(5).AsNumber().literal(), "");
  EXPECT_EQ(Number::Double(1.5).u(), 0u);
}

TEST(ValueLayout, NumbersKeepTheirForm) {
  const std::vector<Value> ones = {Value(1), Value(Number::Uint(1)), Value(1.0),
                                   Value(Number::Literal("1"))};
  for (size_t a = 0; a < ones.size(); ++a) {
    // Only the diagonal is equal: the form is part of a number's identity, so 1, unsigned 1, 1.0
    // and the literal "1" all differ.
    for (size_t b = 0; b < ones.size(); ++b) EXPECT_EQ(ones[a] == ones[b], a == b) << a << b;
  }
  EXPECT_TRUE(Value(1).IsInt());
  EXPECT_TRUE(Value(1.0).IsDouble());
  EXPECT_FALSE(Value(Number::Uint(1)).IsInt());
  EXPECT_EQ(Value(Number::Uint(18446744073709551615ull)).AsNumber().u(), 18446744073709551615ull);
}

TEST(ValueLayout, NoneAndNullDiffer) {
  EXPECT_TRUE(Value().IsNone());
  EXPECT_FALSE(Value(nullptr).IsNone());
  EXPECT_TRUE(Value().IsNull());
  EXPECT_TRUE(Value(nullptr).IsNull());
  EXPECT_NE(Value(), Value(nullptr));
  EXPECT_EQ(kiv::json::ToJson(Value()).value(), "null");
  EXPECT_EQ(kiv::json::ToJson(Value(nullptr)).value(), "null");
}

}  // namespace
