// Two environment workers in one process, each on its own thread with its own working folder,
// each handling three items in turn: the items of worker W are work_W<i> on session sesn_W<i>,
// i = 1..3. Usage: two_workers WORKDIR_A WORKDIR_B ENV_KEY. Prints one line per item.
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <kiv/worker/worker.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  kiv::sdk::Client client = kiv::sdk::NewClient();
  std::mutex print_mu;
  bool all_done = true;

  auto serve = [&](char name, const char* workdir) {
    kiv::worker::EnvironmentWorkerOptions options;
    options.environment_id = "env_1";
    options.environment_key = argv[3];
    options.workdir = workdir;
    options.run_env = kiv::base::Environment::FromProcess();
    kiv::worker::EnvironmentWorker worker = kiv::worker::NewEnvironmentWorker(client, options);
    for (int i = 1; i <= 3; ++i) {
      kiv::worker::HandleItemOptions one;
      one.work_id = std::string("work_") + name + std::to_string(i);
      one.environment_id = "env_1";
      one.session_id = std::string("sesn_") + name + std::to_string(i);
      kiv::base::Status handled = worker.HandleItem(kiv::base::Context::Background(), one);
      std::lock_guard lock(print_mu);
      if (!handled) all_done = false;
      std::printf("item %s: %s\n", one.work_id.c_str(),
                  handled ? "done" : handled.error().message().c_str());
      std::fflush(stdout);
    }
  };
  std::thread a(serve, 'a', argv[1]);
  std::thread b(serve, 'b', argv[2]);
  a.join();
  b.join();
  return all_done ? 0 : 1;
}
