// Parsing and indexing a large reply, and re-printing it indented from the index.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/json/indent.h>
#include <kiv/json/packed_keys.h>
#include <kiv/json/packed_layout.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

#include "aimed_keys.h"

namespace {

// A list reply of about `target` bytes: records with strings (some escaped), integers,
// fractions, booleans, nulls and nested arrays and objects, written compactly.
std::string MakeReply(size_t target) {
  std::string out = R"({"data":[)";
  // The size is checked before each record, so the reply passes `target` by at most one record and
  // the closing text. A record is over 200 bytes, so 50 MiB takes fewer than 270,000 of them and
  // the products below stay far within an int.
  for (int i = 0; out.size() < target; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":"msg_)" + std::to_string(1000000 + i) + R"(","type":"message","role":")";
    out += (i % 2) ? "assistant" : "user";
    out += R"(","content":[{"type":"text","text":"Line one of item )" + std::to_string(i);
    // In a raw literal the backslashes stay as written, so the reply holds two-character JSON
    // escapes and not a bare newline or quote, which would make it invalid.
    out += R"(\nwith a \"quoted\" word and some ordinary prose to fill the record."}],)";
    out += R"("usage":{"input_tokens":)" + std::to_string(i * 7 % 5000);
    out += R"(,"output_tokens":)" + std::to_string(i * 13 % 900);
    out += R"(,"cache":null},"score":)" + std::to_string(i % 100) + ".25";
    out += R"(,"stop":true,"tags":["a","b",[]],"meta":{}})";
  }
  out += R"(],"has_more":false})";
  return out;
}

const std::string& Reply() {
  // Built on the first call and shared by the benchmarks, which call this ahead of their timed
  // loops so that building the 52,428,800 bytes is not measured.
  static const std::string reply = MakeReply(50 << 20);
  return reply;
}

void BM_ParseIndex(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) {
    kiv::json::Document doc = kiv::json::Document::Parse(reply);
    benchmark::DoNotOptimize(doc.nodes().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseIndex)->Unit(benchmark::kMillisecond);

void BM_ParseValid(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) {
    auto doc = kiv::json::Document::ParseValid(reply);
    // The result is dereferenced unchecked, so `MakeReply` must go on writing well-formed JSON.
    benchmark::DoNotOptimize(doc->nodes().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseValid)->Unit(benchmark::kMillisecond);

void BM_ParseAndReprintIndented(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) {
    // The parse is timed along with the printing; set the figure beside `BM_ParseIndex` to see the
    // printing's share.
    kiv::json::Document doc = kiv::json::Document::Parse(reply);
    std::string out;
    out.reserve(reply.size() * 2);
    kiv::json::AppendIndented(doc.root(), "", "  ", out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ParseAndReprintIndented)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const std::string& reply = Reply();
  for (auto _ : state) benchmark::DoNotOptimize(kiv::json::Valid(reply));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_AppendString(benchmark::State& state) {
  const std::string text(4096, 'a');
  // Kept outside the loop so that later iterations reuse the capacity and measure the appending,
  // not the allocation.
  std::string out;
  for (auto _ : state) {
    out.clear();
    kiv::json::AppendString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AppendString);

// The check for keys given twice over the first range(0) keys of an object, as the packed
// builder makes it: ordinary keys, or keys aimed at one slot of a table indexed by std::hash's
// low bits (15 of them: one slot of the 32768 that 24,000 keys take).
void BM_PackedKeys(benchmark::State& state, bool aimed) {
  const auto count = static_cast<size_t>(state.range(0));
  std::vector<std::string> keys;
  if (aimed) {
    // Static because the search is long: about 24,000 * 2^15, or 786 million, hashes. Both aimed
    // runs take a prefix of this one list, so `count` may not exceed 24,000.
    static const std::vector<std::string> aimed_keys = kiv::bench::AimedKeys(24000, 15);
    keys.assign(aimed_keys.begin(), aimed_keys.begin() + static_cast<ptrdiff_t>(count));
  } else {
    keys = kiv::bench::OrdinaryKeys(count);
  }
  std::string bytes;
  std::vector<uint32_t> offsets;
  for (const std::string& key : keys) {
    // The offset is taken before `PutKey` appends, so it marks where this key's entry starts in
    // `bytes`. It is 32 bits wide, which bounds the buffer at 4 GiB.
    offsets.push_back(static_cast<uint32_t>(bytes.size()));
    kiv::json::packed_layout::PutKey(bytes, key);
  }
  for (auto _ : state) {
    // A fresh table each time, so its growth from empty is part of the figure.
    kiv::json::PackedKeys table;
    for (size_t i = 0; i < count; ++i) {
      // An empty result means the key is already in the table; otherwise the spot found is handed
      // straight to `Add`, which saves a second search. The keys here are distinct, so the error
      // branch marks a broken table or key list.
      auto spot = table.Find(bytes, keys[i]);
      if (!spot) {
        state.SkipWithError("a key given twice");
        break;
      }
      table.Add(bytes, offsets[i], *spot);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
// Only the ordinary keys run at 1,048,576, since the aimed list stops at 24,000.
BENCHMARK_CAPTURE(BM_PackedKeys, ordinary, false)
    ->Arg(12000)
    ->Arg(24000)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PackedKeys, aimed, true)
    ->Arg(12000)
    ->Arg(24000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
