/*
 * Checks how objects are flattened into query and header values. Each Case picks one of the two
 * encoders through its header member, and Render turns the result into a single string for
 * comparison. Query cases use brackets for both nesting and lists.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/reqenc/query.h"

namespace kiv::reqenc {
namespace {

using json::List;
using json::Object;
using json::Value;

// "k=v&k=v2" in key order, values in production order, unescaped so a case reads plainly.
std::string Render(const http::Values& values) {
  std::string out;
  for (const auto& [key, list] : values.map()) {
    for (const std::string& v : list) {
      if (!out.empty()) out += '&';
      out += key + "=" + v;
    }
  }
  return out;
}

struct Case {
  const char* name;
  Object object;
  bool header;  // dots and commas instead of brackets
  const char* want;
};

class ReqencQueryTest : public testing::TestWithParam<Case> {};

TEST_P(ReqencQueryTest, Encodes) {
  const Case& c = GetParam();
  // The header encoder takes no format arguments: it joins lists with commas and nested names with
  // dots.
  auto values = c.header ? EncodeHeaderValues(c.object)
                         : EncodeQueryValues(c.object, json::NestedFormat::kBrackets,
                                             json::ArrayFormat::kBrackets);
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(Render(*values), c.want);
}

// Case names become test names, so they must be unique and hold only letters, digits and
// underscores. An empty list leaves no pair in a query but an empty value in a header, and 1e21 is
// written out in digits, without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReqencQueryTest,
    testing::Values(
        Case{"lists_and_maps", Object{{"ids", List{"a", "b"}}, {"filter", Object{{"type", "x"}}}},
             false, "filter[type]=x&ids[]=a&ids[]=b"},
        Case{"header_list_joined", Object{{"x-tags", List{"a", "b"}}}, true, "x-tags=a,b"},
        Case{"header_nested_dots", Object{{"meta", Object{{"k", "v"}}}}, true, "meta.k=v"},
        Case{"numbers", Object{{"big", 1e21}, {"half", 0.5}, {"three", 3}}, false,
             "big=1000000000000000000000&half=0.5&three=3"},
        Case{"null_is_empty", Object{{"a", Value(nullptr)}, {"b", Value()}}, false, "a=&b="},
        Case{"empty_list_query", Object{{"ids", List{}}}, false, ""},
        Case{"empty_list_header", Object{{"tags", List{}}}, true, "tags="},
        Case{"booleans", Object{{"t", true}, {"f", false}}, false, "f=false&t=true"},
        Case{"infinity", Object{{"x", std::numeric_limits<double>::infinity()}}, false, "x=+Inf"},
        Case{"text_unchanged", Object{{"q", "a b&c"}}, false, "q=a b&c"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiv::reqenc
