// A library caller with several credential chains at once, for the black-box tests of
// credential helpers (tests/cli/test_cloud_aws.py): each argument is a caller, which resolves
// the default chain of its profile on a thread of its own, all at once; callers of one profile
// share its chain. Prints a line for each caller, in their order: "PROFILE KEY_ID", or
// "PROFILE error: MESSAGE". Exits 0 when every one resolved.
//
// An argument is PROFILE, or PROFILE followed by any of ":deadline=SECONDS" (the call's
// context has that deadline), ":cancel=SECONDS" (it is cancelled that long after the call
// began) and ":after=SECONDS" (the call begins that long after the start); the line of such a
// caller ends in " (after SECONDS s)", the time its call took.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/sdk/cloud/aws_config.h>

namespace {

using Seconds = std::chrono::duration<double>;

struct Caller {
  std::string profile;
  std::optional<Seconds> deadline, cancel, after;
};

Caller ParseCaller(std::string_view arg) {
  Caller caller;
  size_t colon = arg.find(':');
  caller.profile = std::string(arg.substr(0, colon));
  while (colon != std::string_view::npos) {
    const size_t next = arg.find(':', colon + 1);
    const std::string_view option = arg.substr(colon + 1, next - colon - 1);
    const size_t eq = option.find('=');
    const Seconds value(std::atof(std::string(option.substr(eq + 1)).c_str()));
    const std::string_view name = option.substr(0, eq);
    if (name == "deadline") caller.deadline = value;
    if (name == "cancel") caller.cancel = value;
    if (name == "after") caller.after = value;
    colon = next;
  }
  return caller;
}

std::string Resolve(kiv::sdk::cloud::AwsCredentialsProvider& chain, const Caller& caller) {
  if (caller.after) std::this_thread::sleep_for(*caller.after);
  const auto start = std::chrono::steady_clock::now();
  auto call = kiv::base::Context::Background().WithCancel();
  if (caller.deadline) {
    call = call.context.WithTimeout(
        std::chrono::duration_cast<kiv::base::Context::Clock::duration>(*caller.deadline));
  }
  std::thread canceller;
  if (caller.cancel) {
    canceller = std::thread([cancel = call.cancel, after = *caller.cancel] {
      std::this_thread::sleep_for(after);
      cancel();
    });
  }
  auto credentials = chain.Retrieve(call.context);
  const Seconds took = std::chrono::steady_clock::now() - start;
  if (canceller.joinable()) canceller.join();
  call.cancel();
  std::string line = caller.profile + (credentials ? " " + credentials->access_key_id
                                                   : " error: " + credentials.error().message());
  if (caller.deadline || caller.cancel || caller.after) {
    line += fmt::format(" (after {:.2f} s)", took.count());
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Caller> callers;
  std::map<std::string, std::shared_ptr<kiv::sdk::cloud::AwsCredentialsProvider>> chains;
  for (int i = 1; i < argc; ++i) {
    callers.push_back(ParseCaller(argv[i]));
    auto& chain = chains[callers.back().profile];
    if (!chain) {
      chain = kiv::sdk::cloud::DefaultCredentialsChain(callers.back().profile,
                                                       kiv::base::Environment::FromProcess());
    }
  }
  std::vector<std::string> lines(callers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < callers.size(); ++i) {
    threads.emplace_back(
        [&, i] { lines[i] = Resolve(*chains.at(callers[i].profile), callers[i]); });
  }
  for (std::thread& thread : threads) thread.join();
  bool all = true;
  for (const std::string& line : lines) {
    std::printf("%s\n", line.c_str());
    all = all && line.find(" error: ") == std::string::npos;
  }
  return all ? 0 : 1;
}
