/*
 * Pins down Headers as an ordered list of name and value pairs whose names match without regard to
 * case. Add appends even when the name is present, Get gives the first match or an empty string,
 * and Set and Del act on every match. CanonicalHeaderKey is tested apart, as a plain function on
 * names.
 */
#include "kiv/http/headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kiv::http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(HeadersTest, LookupIgnoresCaseAndKeepsOrder) {
  Headers h;
  h.Add("Content-Type", "application/json");
  h.Add("x-multi", "a");
  h.Add("Accept", "*/*");
  h.Add("X-Multi", "b");
  EXPECT_EQ(h.Get("content-type"), "application/json");
  EXPECT_EQ(h.Get("X-MULTI"), "a");
  EXPECT_THAT(h.Values("x-Multi"), ElementsAre("a", "b"));
  EXPECT_TRUE(h.Has("ACCEPT"));
  EXPECT_FALSE(h.Has("Authorization"));
  EXPECT_EQ(h.Get("Authorization"), "");
  EXPECT_EQ(h.size(), 4u);
}

TEST(HeadersTest, SetReplacesEveryValueAtTheFirstPlace) {
  Headers h;
  h.Add("A", "1");
  h.Add("x-multi", "a");
  h.Add("B", "2");
  h.Add("X-Multi", "b");
  // The first match, in second place, takes the new value and the spelling given here; the later
  // X-Multi goes, leaving three fields.
  h.Set("X-MULTI", "c");
  EXPECT_THAT(h.fields(), ElementsAre(Pair("A", "1"), Pair("X-MULTI", "c"), Pair("B", "2")));
  h.Set("C", "3");
  EXPECT_THAT(h.fields().back(), Pair("C", "3"));
}

TEST(HeadersTest, DelRemovesEveryValue) {
  Headers h;
  h.Add("Cookie", "a");
  h.Add("Keep", "k");
  h.Add("cookie", "b");
  h.Del("COOKIE");
  EXPECT_THAT(h.fields(), ElementsAre(Pair("Keep", "k")));
  h.Del("absent");
  EXPECT_EQ(h.size(), 1u);
}

TEST(HeadersTest, CanonicalHeaderKey) {
  // Letters at the start or after a hyphen become upper case, the others lower.
  const std::pair<const char*, const char*> cases[] = {
      {"content-type", "Content-Type"},
      {"X-AMZ-SECURITY-TOKEN", "X-Amz-Security-Token"},
      {"quorvelid-version", "Quorvelid-Version"},
      {"x-api-key", "X-Api-Key"},
      {"-leading", "-Leading"},
      {"a--b", "A--B"},
      {"has space", "has space"},  // not a field name: left alone
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderKey(in), want) << in;
}

}  // namespace
}  // namespace kiv::http
