// A library caller with several credential chains at once, for the black-box tests of
// credential helpers on a terminal (tests/cli/test_cloud_aws.py): resolves the default chain of
// each profile named on the command line, all at once on threads of their own, and prints
// "PROFILE KEY_ID" for each, or "PROFILE error: MESSAGE". Exits 0 when every one resolved.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/sdk/cloud/aws_config.h>

int main(int argc, char** argv) {
  std::vector<std::string> lines(argc > 1 ? argc - 1 : 0);
  std::vector<std::thread> threads;
  for (int i = 1; i < argc; ++i) {
    threads.emplace_back([&lines, i, profile = std::string(argv[i])] {
      auto chain =
          kiv::sdk::cloud::DefaultCredentialsChain(profile, kiv::base::Environment::FromProcess());
      auto credentials = chain->Retrieve(kiv::base::Context::Background());
      lines[i - 1] = profile + (credentials ? " " + credentials->access_key_id
                                            : " error: " + credentials.error().message());
    });
  }
  for (std::thread& thread : threads) thread.join();
  bool all = true;
  for (const std::string& line : lines) {
    std::printf("%s\n", line.c_str());
    all = all && line.find(" error: ") == std::string::npos;
  }
  return all ? 0 : 1;
}
