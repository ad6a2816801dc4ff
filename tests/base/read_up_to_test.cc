/*
 * Reads through ReadUpTo from an in-memory source and from a pipe, checking how much is taken, how
 * much memory the result holds and which error text comes back. A source's Read returns the number
 * of bytes it gave, with 0 for the end.
 */
#include "kiv/base/read_up_to.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <kiv/base/fd.h>

namespace kiv::base {
namespace {

// `size` bytes handed out at most `piece` at a time, then the end or `failure`.
class Pieces {
 public:
  Pieces(size_t size, size_t piece, const char* failure = nullptr)
      : left_(size), piece_(piece), failure_(failure) {}
  Result<size_t> Read(char* buf, size_t len) {
    if (left_ == 0) {
      // The failure comes only after all bytes are handed out: size 10 in pieces of 4 gives 4, 4,
      // 2 and then the error.
      if (failure_ != nullptr) return Fail(failure_);
      return 0;
    }
    const size_t n = std::min({len, piece_, left_});
    std::fill(buf, buf + n, 'x');
    left_ -= n;
    return n;
  }

 private:
  size_t left_;
  size_t piece_;
  const char* failure_;
};

TEST(ReadUpTo, TakesAtMostTheLimitAndHoldsNoMoreMemory) {
  struct Case {
    // The hint leaves the result unchanged: the two 300,000-byte rows differ only in it.
    size_t size, limit, hint, want;
  } cases[] = {
      {0, 10, 0, 0},
      {100'000, 0, 0, 100'000},        // no limit
      {100'000, 100'000, 0, 100'000},  // exactly the limit, in many reads
      {300'000, 100'001, 0, 100'001},  // one byte past what a refusing caller accepts
      {300'000, 100'001, 50'000, 100'001},
      {5, 1'000'000, 1'000'000, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, limit " << c.limit);
    Pieces source(c.size, 7000);
    Result<std::string> got = ReadUpTo(source, c.limit, c.hint);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size(), c.want);
    if (c.limit != 0) {
      // A short std::string can have a built-in capacity of 15, more than the limit of 10 in the
      // first row.
      EXPECT_LE(got->capacity(), std::max<size_t>(c.limit, 15));
    }
  }
}

TEST(ReadUpTo, ReadErrorsComeBackUnchangedAndADescriptorsNameTheFile) {
  Pieces failing(10, 4, "connection reset");
  Result<std::string> got = ReadUpTo(failing, 100);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "connection reset");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Five bytes fit in the pipe's buffer, so this write does not wait for a reader.
  ASSERT_EQ(WriteAllOrErrno(fds[1], "piped"), 0);
  ::close(fds[1]);
  FdSource piped(fds[0], "/dev/stdin");
  EXPECT_EQ(ReadUpTo(piped, 3).value(), "pip");
  // The read before took only its three bytes from the pipe, so the rest is still there.
  EXPECT_EQ(ReadUpTo(piped, 0).value(), "ed");
  ::close(fds[0]);
  FdSource closed(fds[0], "/dev/stdin");
  got = ReadUpTo(closed, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read /dev/stdin: bad file descriptor");
}

}  // namespace
}  // namespace kiv::base
