// A prompt's answer: a line at a time, what follows it left for the next read, and a wait that
// ends with its context.
#include "kiv/base/prompt_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kiv::base {
namespace {

// The lines read from `input` with the cap `max` until the end of input, or the first error.
std::vector<std::string> Lines(const std::string& input, size_t max) {
  int in[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  std::vector<std::string> lines;
  while (true) {
    Result<std::optional<std::string>> line =
        ReadPromptLine(Context::Background(), in[0], "in", max);
    if (!line) lines.push_back("error: " + line.error().message());
    if (!line || !*line) break;
    lines.push_back(**line);
  }
  ::close(in[0]);
  return lines;
}

TEST(PromptLineTest, ALineEndsAtItsFeedTheCapOrTheEndOfInput) {
  struct Case {
    std::string input;
    size_t max;
    std::vector<std::string> want;
  } cases[] = {
      {"", 4096, {}},
      {"\n", 4096, {""}},
      {"y\nn\n", 4096, {"y", "n"}},
      {"no feed", 4096, {"no feed"}},
      {"abcdef\n", 4, {"abcd", "ef"}},
      {std::string(5000, 'x') + "\ny\n",
       4096,
       {std::string(4096, 'x'), std::string(904, 'x'), "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.input, c.max), c.want) << c.input.substr(0, 20);
}

TEST(PromptLineTest, TheWaitEndsWithItsContext) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  auto run = Context::Background().WithCancel();
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run.cancel();
  });
  Result<std::optional<std::string>> line = ReadPromptLine(run.context, in[0], "in");
  stop.join();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message(), "context canceled");
  ::close(in[0]);
  ::close(in[1]);
}

}  // namespace
}  // namespace kiv::base
