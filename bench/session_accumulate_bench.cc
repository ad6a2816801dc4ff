// Folding a session stream while an agent message grows: its start and then N text fragments of
// 20 bytes each, all into one block, folded by the session event accumulator. The events are
// decoded before the runs, so the figures are the accumulator's own; a fold that costs what its
// fragment holds keeps the time for 8,000 fragments near eight times that for 1,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <kiv/api/session_events.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sessions/event_accumulator.h>

namespace {

using Event = kiv::sdk::Owned<kiv::api::BetaManagedAgentsStreamSessionEventsUnion>;

std::vector<Event> MakeEvents(int fragments) {
  std::vector<Event> out;
  out.emplace_back(R"({"type":"event_start","event":{"type":"agent.message","id":"m1"}})");
  for (int i = 0; i < fragments; ++i) {
    char text[21];
    (void)std::snprintf(text, sizeof text, "word %014d ", i);  // 20 bytes
    out.emplace_back(
        R"({"type":"event_delta","event_id":"m1","delta":{"type":"content_delta","index":0,)"
        R"("content":{"type":"text","text":")" +
        std::string(text) + "\"}}}");
  }
  return out;
}

const std::vector<Event>& Events(int fragments) {
  static std::map<int, std::vector<Event>> made;
  auto it = made.find(fragments);
  if (it == made.end()) it = made.emplace(fragments, MakeEvents(fragments)).first;
  return it->second;
}

void BM_FoldOneGrowingMessage(benchmark::State& state) {
  const int fragments = static_cast<int>(state.range(0));
  const std::vector<Event>& events = Events(fragments);
  for (auto _ : state) {
    kiv::sdk::sessions::BetaManagedAgentsEventAccumulator acc;
    for (const Event& event : events) kiv::sdk::sessions::Accumulate(&acc, *event);
    benchmark::DoNotOptimize(acc.agent_messages->size());
  }
  state.SetItemsProcessed(state.iterations() * fragments);
}
BENCHMARK(BM_FoldOneGrowingMessage)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
