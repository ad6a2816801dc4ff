/*
 * Checks that wrapping an Error prefixes its message and keeps its payload reachable by type, and
 * that a Result holds either a value or an Error.
 */
#include "kiv/base/error.h"

#include <gtest/gtest.h>

namespace kiv::base {
namespace {

struct NotFound : ErrorPayload {
  int code = 404;
};

TEST(ErrorTest, WrapKeepsCauseAndPayload) {
  Error inner("gone", std::make_shared<NotFound>());
  // Wrapped twice, so the payload must survive more than one layer.
  Error outer = Error::Wrap("SaveProfile", Error::Wrap("write", inner));
  EXPECT_EQ(outer.message(), "SaveProfile: write: gone");
  ASSERT_NE(outer.As<NotFound>(), nullptr);
  EXPECT_EQ(outer.As<NotFound>()->code, 404);
  EXPECT_FALSE(Error("plain").Is<NotFound>());
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto half = [](int n) -> Result<int> {
    if (n % 2) return Fail("odd");
    return n / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  EXPECT_EQ(half(3).error().message(), "odd");
}

}  // namespace
}  // namespace kiv::base
