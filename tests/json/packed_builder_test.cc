#include "kiv/json/packed_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

namespace {

using kiv::json::List;
using kiv::json::Object;
using kiv::json::PackedBuilder;
using kiv::json::Value;

std::string Json(const Value& v) { return kiv::json::ToJson(v).value_or("?"); }

// A member refused for its key, whatever its value, leaves the object as it was: the next
// member is read from its own bytes. Eight keys and more are checked through the builder's set.
TEST(PackedBuilder, AKeyGivenTwicePutsNothing) {
  struct Case {
    const char* name;
    // The refused member's value, opened (and filled) in `b` as a reader would.
    std::function<Value(PackedBuilder& b)> value;
  };
  const Case cases[] = {
      {"scalar", [](PackedBuilder&) { return Value(2); }},
      {"list in place",
       [](PackedBuilder& b) {
         Value list = b.OpenList();
         b.Append(list, Value(2));
         return list;
       }},
      {"object in place with a list",
       [](PackedBuilder& b) {
         Value object = b.OpenObject();
         Value inner = b.OpenList();
         b.Append(inner, Value("x"));
         EXPECT_TRUE(b.Insert(object, "b", inner));
         return object;
       }},
      {"tree",
       [](PackedBuilder&) {
         return Value(List{Value(Object{{"b", Value(2)}})});
       }},
  };
  for (int earlier : {0, 12}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(earlier) + " keys before");
      PackedBuilder b;
      b.Reset();
      Value object = b.OpenObject();
      std::string want = "{\"a\":[1]";
      for (int i = 0; i < earlier; ++i) {
        std::string key = "k" + std::to_string(10 + i);
        ASSERT_TRUE(b.Insert(object, key, Value(i)));
        want += ",\"" + key + "\":" + std::to_string(i);
      }
      Value first = b.OpenList();
      b.Append(first, Value(1));
      ASSERT_TRUE(b.Insert(object, "a", first));
      EXPECT_FALSE(b.Insert(object, "a", c.value(b)));
      EXPECT_TRUE(b.Insert(object, "z", Value(3)));
      EXPECT_FALSE(b.Insert(object, "z", Value(4)));
      EXPECT_EQ(Json(b.Close(object)), want + ",\"z\":3}");
    }
  }
}

// Past its limit (4 GiB at most, here a few bytes) the store is refused as memory would be, and
// the refused item or member is not in it: what was put before reads as it was.
TEST(PackedBuilder, AStorePastItsLimitIsRefusedAsOutOfMemory) {
  const std::string text(20, 'x');
  PackedBuilder other;
  other.Reset();
  Value copied = other.OpenList();
  other.Append(copied, Value(text));
  copied = other.Close(copied);
  struct Case {
    const char* name;
    bool object;
    std::function<void(PackedBuilder& b, Value& collection)> put;
  };
  const Case cases[] = {
      {"a text", false, [&](PackedBuilder& b, Value& list) { b.Append(list, Value(text)); }},
      {"a tree", false,
       [&](PackedBuilder& b, Value& list) {
         b.Append(list, Value(List{Value(1), Value(text)}));
       }},
      {"a copy", false, [&](PackedBuilder& b, Value& list) { b.Append(list, copied); }},
      {"a key", true, [&](PackedBuilder& b, Value& object) { b.Insert(object, text, Value(1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedBuilder b(64);
    b.Reset();
    Value collection = c.object ? b.OpenObject() : b.OpenList();
    // Two members of 22 bytes each and the header: 49 bytes.
    std::string want;
    for (int i = 0; i < 2; ++i) {
      std::string key = std::string(19, 'k') + std::to_string(i);
      if (c.object) {
        ASSERT_TRUE(b.Insert(collection, key, Value(i)));
        want += ",\"" + key + "\":" + std::to_string(i);
      } else {
        b.Append(collection, Value(text));
        want += ",\"" + text + "\"";
      }
    }
    EXPECT_THROW(c.put(b, collection), std::bad_alloc);
    want = (c.object ? "{" : "[") + want.substr(1) + (c.object ? "}" : "]");
    EXPECT_EQ(Json(b.Close(collection)), want);
  }
}

}  // namespace
