// The checks that run before the parser (the tab check, the flow-depth scan, the UTF-8 check of
// yaml/text.h) follow how this version of libfyaml reads a text, its faults included: a new
// version may read otherwise, so an upgrade fails here until they are checked against it.
#include <gtest/gtest.h>
#include <libfyaml.h>

#include <string_view>

namespace {

TEST(Parser, IsTheVersionThatTheChecksFollow) {
  EXPECT_EQ(std::string_view(fy_library_version()), "0.7.12");
}

}  // namespace
