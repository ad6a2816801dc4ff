// The size bound on file references and piped data, at its edge, for files and for streams.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "cli/reqenc/bounded_read.h"
#include "reqenc_fixture.h"

namespace kiv::reqenc {
namespace {

class BoundedReadTest : public ScratchDir {};

// Reads `bytes` through a pipe, as from a source whose size is not known in advance.
base::Result<std::string> ReadThroughPipe(const std::string& bytes, size_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return base::Fail("pipe");
  // The reader may stop early; the writer then sees EPIPE rather than a fatal signal.
  sighandler_t old_handler = ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;  // the reader stopped early and closed its end
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  base::Result<std::string> got = ReadFdUpTo(fds[0], "/dev/stdin", "piped data", limit);
  ::close(fds[0]);
  writer.join();
  (void)::signal(SIGPIPE, old_handler);
  return got;
}

TEST_F(BoundedReadTest, UpToTheLimitIsReadAndOneByteMoreFails) {
  const size_t limit = 100000;  // more than one read's worth
  struct Case {
    size_t size;
    bool fits;
  } cases[] = {{0, true}, {1, true}, {limit, true}, {limit + 1, false}, {3 * limit, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string bytes(c.size, 'z');
    std::string path = Write("f.txt", bytes);
    base::Result<std::string> from_file = ReadFileUpTo(path, "a file reference", limit);
    base::Result<std::string> from_pipe = ReadThroughPipe(bytes, limit);
    if (c.fits) {
      ASSERT_TRUE(from_file) << from_file.error().message();
      ASSERT_TRUE(from_pipe) << from_pipe.error().message();
      EXPECT_EQ(*from_file, bytes);
      EXPECT_EQ(*from_pipe, bytes);
    } else {
      ASSERT_FALSE(from_file);
      ASSERT_FALSE(from_pipe);
      EXPECT_EQ(from_file.error().message(),
                "read " + path +
                    ": more than 100000 bytes; a file reference can bring at most 100000 "
                    "bytes into a request");
      EXPECT_EQ(from_pipe.error().message(),
                "read /dev/stdin: more than 100000 bytes; piped data can bring at most 100000 "
                "bytes into a request");
    }
  }
}

TEST_F(BoundedReadTest, MissingFileKeepsTheOpenError) {
  base::Result<std::string> got = ReadFileUpTo("no/such/file", "a file reference");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "open no/such/file: no such file or directory");
}

}  // namespace
}  // namespace kiv::reqenc
