// Reading a large declaration file and a large flag value: a million keys of about 11 MB, in time
// and memory of a few times the text's size; a million items at any depth in the time of a few;
// and refusing a 64 MiB declaration that nests too
// deep, at once and in no memory beyond the text. peak_rss is the process's peak after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "apply/yaml_reader.h"
#include "cli/requestflag/yaml_value.h"

namespace {

// "k0000000: v1\n" and so on, about 11 bytes a key.
const std::string& MillionKeys() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; i < 1000000; ++i)
      out += "k" + std::to_string(i) + ": " + std::to_string(i % 97) + "\n";
    return out;
  }();
  return text;
}

void ReportMemory(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["text_MB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_DeclarationOfAMillionKeys(benchmark::State& state) {
  const std::string& text = MillionKeys();
  for (auto _ : state) {
    auto fields = kiv::apply::ParseYAMLMap(text, "./big.yaml");
    if (!fields) state.SkipWithError(fields.error().message().c_str());
    benchmark::DoNotOptimize(fields);
  }
  ReportMemory(state, text.size());
}
BENCHMARK(BM_DeclarationOfAMillionKeys)->Unit(benchmark::kMillisecond);

// Reads `text` as piped data on every iteration.
void ReadPiped(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = kiv::requestflag::DecodeYaml(text, kiv::requestflag::YamlTarget::kAny,
                                              kiv::requestflag::YamlSource::kDocument);
    if (!value) state.SkipWithError(value.error().message().c_str());
    benchmark::DoNotOptimize(value);
  }
  ReportMemory(state, text.size());
}

void BM_PipedDataOfAMillionKeys(benchmark::State& state) { ReadPiped(state, MillionKeys()); }
BENCHMARK(BM_PipedDataOfAMillionKeys)->Unit(benchmark::kMillisecond);

// A million small items ({"k":0}) in a list nested `depth` levels deep (arg): the cost of an
// item should not grow with the depth it sits at.
void BM_PipedDataAtDepth(benchmark::State& state) {
  const auto depth = static_cast<size_t>(state.range(0));
  std::string text(depth, '[');
  for (int i = 0; i < 1000000; ++i) text += i == 0 ? R"({"k":0})" : R"(,{"k":0})";
  text.append(depth, ']');
  ReadPiped(state, text);
}
BENCHMARK(BM_PipedDataAtDepth)->Arg(2)->Arg(500)->Unit(benchmark::kMillisecond);

// A declaration file at the size limit that opens flow collections and never closes them:
// "[[[[..." (arg 0) or "{a: {a: ..." (arg 1).
void BM_DeepDeclarationIsRefused(benchmark::State& state) {
  const std::string unit = state.range(0) == 0 ? "[" : "{a: ";
  std::string text;
  text.reserve(size_t{64} << 20);
  while (text.size() + unit.size() <= text.capacity()) text += unit;
  for (auto _ : state) {
    auto fields = kiv::apply::ParseYAMLMap(text, "./deep.yaml");
    if (fields) state.SkipWithError("a document 16 million levels deep was read");
    benchmark::DoNotOptimize(fields);
  }
  ReportMemory(state, text.size());
}
BENCHMARK(BM_DeepDeclarationIsRefused)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
