// A command that sends nothing must not load libcurl or the TLS library. Each case runs in a
// fresh process (this binary, re-run on one test) so earlier tests cannot have loaded them.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <kiv/http/transport.h>

#include "../mock/mock_process.h"

extern char** environ;

namespace kiv::http {
namespace {

constexpr char kChildEnv[] = "KIV_CURL_LOADING_CHILD";

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

TEST(CurlLoading, NotMappedUntilTheFirstSend) {
  std::string filter = "--gtest_filter=CurlLoading.ChildProcess";
  std::string env = std::string(kChildEnv) + "=1";
  char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(env.data());
  envp.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed; see its output above";
}

TEST(CurlLoading, ChildProcess) {
  if (std::getenv(kChildEnv) == nullptr)
    GTEST_SKIP() << "runs only inside NotMappedUntilTheFirstSend";
  Transport& transport = DefaultTransport();
  Request request;
  request.url = "http://127.0.0.1:" + std::to_string(mock::RefusedPort()) + "/";
  EXPECT_FALSE(Mapped("libcurl"));
  EXPECT_FALSE(Mapped("libssl"));
  EXPECT_FALSE(Mapped("libcrypto"));
  auto response = transport.Send(base::Context::Background(), request, nullptr);
  EXPECT_FALSE(response);  // nothing listens there; loading is what counts
  EXPECT_TRUE(Mapped("libcurl.so.4"));
}

}  // namespace
}  // namespace kiv::http
