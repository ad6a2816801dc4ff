// Takes the work items of one environment's queue until it is empty and serves each with the
// environment worker, from the installed headers alone. Usage: worker_item WORKDIR ENV_KEY.
#include <cstdio>

#include <kiv/worker/poller.h>
#include <kiv/worker/worker.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient();

  kiv::worker::WorkPollerOptions poll;
  poll.environment_id = "env_1";
  poll.environment_key = argv[2];
  poll.drain = true;  // the first empty poll ends Next
  auto poller = kiv::worker::NewWorkPoller(ctx, client, poll);

  kiv::worker::EnvironmentWorkerOptions options;
  options.environment_id = "env_1";
  options.environment_key = argv[2];
  options.workdir = argv[1];
  options.run_env = kiv::base::Environment::FromProcess();
  kiv::worker::EnvironmentWorker worker = kiv::worker::NewEnvironmentWorker(client, options);

  while (poller->Next()) {
    const kiv::worker::WorkItem& item = poller->Current();
    kiv::worker::HandleItemOptions one;
    one.work_id = item->ID().value;
    one.environment_id = "env_1";
    one.session_id = item->Data().value.ID().value;
    one.work_secret = item->Secret().value;
    kiv::base::Status handled = worker.HandleItem(poller->WorkContext(), one);
    poller->FinishWork(handled ? nullptr : &handled.error());
    std::printf("item %s: %s\n", one.work_id.c_str(),
                handled ? "done" : handled.error().message().c_str());
  }
  poller->Close();
  if (poller->Err()) {
    std::fprintf(stderr, "%s\n", poller->Err()->message().c_str());
    return 1;
  }
  return 0;
}
