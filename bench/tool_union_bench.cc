// Reading 100,000 tool definitions back into the beta tool union, as a stored request or a
// thread's history is read: the kinds a request lists, told apart by their derived `type` key
// or, for custom tools and tool searches, by their fit.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

#include <kiv/api/params_beta_tools.h>
#include <kiv/json/document.h>
#include <kiv/json/param_decode.h>

namespace {

constexpr int kTools = 100000;

const char* const kDefinitions[] = {
    R"({"input_schema":{"properties":{"path":{"type":"string"}},"required":["path"],)"
    R"("type":"object"},"name":"read_file","description":"Reads a file."})",
    R"({"name":"bash","type":"bash_20250124"})",
    R"({"max_uses":5,"allowed_domains":["example.com"],"name":"web_search",)"
    R"("type":"web_search_20250305"})",
    R"({"type":"tool_search_tool_regex_20251119","name":"tool_search_tool_regex"})",
    R"({"mcp_server_name":"files","default_config":{"enabled":true},"type":"mcp_toolset"})",
    R"({"input_schema":{"type":"object"},"name":"lookup","type":"custom"})",
};

const std::string& Tools() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; i < kTools; ++i) {
      if (i > 0) out += ',';
      out += kDefinitions[i % std::size(kDefinitions)];
    }
    return out + "]";
  }();
  return text;
}

void BM_ReadToolDefinitions(benchmark::State& state) {
  kiv::json::Document doc = kiv::json::Document::Parse(Tools());
  for (auto _ : state) {
    std::vector<kiv::api::BetaToolUnionParam> tools;
    if (!kiv::json::DecodeParam(doc.root(), &tools)) state.SkipWithError("a definition failed");
    if (tools.size() != kTools || !tools.front().of_tool) state.SkipWithError("read wrongly");
    benchmark::DoNotOptimize(tools);
  }
  state.SetItemsProcessed(state.iterations() * kTools);
}
BENCHMARK(BM_ReadToolDefinitions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
