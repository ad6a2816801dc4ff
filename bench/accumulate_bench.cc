// Reading a streamed reply while it grows: one text block of 16,000 deltas folded by
// MessageAccumulator, its blocks read after every event and, for comparison, once at the end.
// The events are parsed before the runs, so the figures are the accumulator's own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <kiv/api/messages_stream.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/owned.h>

namespace {

using Event = kiv::sdk::Owned<kiv::api::MessageStreamEventUnion>;

constexpr int kDeltas = 16000;

const std::vector<Event>& Events() {
  static const std::vector<Event> events = [] {
    std::vector<Event> out;
    out.emplace_back(
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant",)"
        R"("model":"m","content":[],"usage":{"input_tokens":5,"output_tokens":1}}})");
    out.emplace_back(
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    for (int i = 0; i < kDeltas; ++i) {
      out.emplace_back(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)"
                       R"("text":"word )" +
                       std::to_string(i % 100) + R"( "}})");
    }
    out.emplace_back(R"({"type":"content_block_stop","index":0})");
    out.emplace_back(
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":)" +
        std::to_string(kDeltas) + "}}");
    out.emplace_back(R"({"type":"message_stop"})");
    return out;
  }();
  return events;
}

// The size of the text read, so that the reading is not optimised away.
size_t ReadBlocks(const kiv::sdk::messages::MessageAccumulator& acc) {
  size_t size = 0;
  for (const auto& block : acc.Content()) size += block.text.size();
  return size;
}

void BM_ContentAfterEveryEvent(benchmark::State& state) {
  for (auto _ : state) {
    kiv::sdk::messages::MessageAccumulator acc;
    for (const Event& event : Events()) {
      if (!acc.Accumulate(*event)) state.SkipWithError("event did not fold");
      benchmark::DoNotOptimize(ReadBlocks(acc));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Events().size()));
}
BENCHMARK(BM_ContentAfterEveryEvent)->Unit(benchmark::kMillisecond);

void BM_ContentOnceAtTheEnd(benchmark::State& state) {
  for (auto _ : state) {
    kiv::sdk::messages::MessageAccumulator acc;
    for (const Event& event : Events()) {
      if (!acc.Accumulate(*event)) state.SkipWithError("event did not fold");
    }
    benchmark::DoNotOptimize(ReadBlocks(acc));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Events().size()));
}
BENCHMARK(BM_ContentOnceAtTheEnd)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
