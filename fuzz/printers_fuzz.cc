// The single-value printers (the "json", "jsonl", "yaml", "pretty" and "raw" formats, with and
// without colour) on any reply body, as a reply reaches them: parsed by the lenient indexer,
// whatever the bytes. Printing runs on a small stack so that recursion over the nesting depth
// shows at a depth a fuzzer reaches. For a valid body the "json" format must print valid JSON
// with the same tokens.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/json/scanner.h>

#include "cli/output/json_layout.h"
#include "cli/output/pretty.h"
#include "cli/output/show_json.h"
#include "cli/output/writer.h"
#include "fuzz/fuzz_util.h"

namespace {

using kiv::cli::output::ShowJSONOpts;

// Indented output grows with the square of the depth (each line is indented by it), so a body
// a few thousand levels deep prints hundreds of megabytes: correct, but it would stall the run.
// Recursion shows far below this on the small stack, and past the printers' limit they refuse
// at once, so only the range between is left out.
constexpr int kSlowDepth = 600;

// The deepest bracket nesting, counting brackets inside strings too: an upper bound is enough.
int MaxBracketDepth(std::string_view body) {
  int depth = 0, deepest = 0;
  for (char c : body) {
    if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if ((c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

void PrintAll(const std::string& body) {
  kiv::cli::output::Value value = kiv::cli::output::Value::Parse(body);
  const bool shallow = MaxBracketDepth(body) <= kSlowDepth;
  if (!shallow && kiv::json::CheckDepth(value.view())) return;
  kiv::cli::output::StringWriter out, err;
  std::string json_text;
  bool json_printed = false;
  for (bool colors : {false, true}) {
    for (const char* format : {"json", "jsonl", "yaml", "pretty", "raw"}) {
      ShowJSONOpts opts;
      opts.format = format;
      opts.title = "models retrieve";
      opts.stdout_writer = &out;
      opts.stderr_writer = &err;
      opts.decided = ShowJSONOpts::Decisions{
          .renders_to_terminal = colors, .output_colors = colors, .use_colors = colors};
      // A printer may refuse a value (malformed text for "yaml", a depth limit), but with a
      // reason.
      kiv::base::Result<std::string> text = kiv::cli::output::FormatJSON(value.view(), opts);
      kiv::fuzz::Check(text.has_value() || !text.error().message().empty(),
                       "a failure says nothing");
      if (!colors && std::string_view(format) == "json" && text) {
        json_text = std::move(*text);
        json_printed = true;
      }
    }
  }
  // The renderer itself has no depth check: the formats check before they call it.
  if (shallow) (void)kiv::cli::output::RenderJSONWithWidth("title", value.view(), 20);

  if (!json_printed || !kiv::json::Valid(body)) return;
  kiv::fuzz::Check(kiv::json::Valid(json_text), "the json format printed invalid JSON");
  kiv::fuzz::Check(kiv::cli::output::CompactJSON(json_text) == kiv::cli::output::CompactJSON(body),
                   "the json format changed the tokens");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  kiv::fuzz::RunOnSmallStack([&] { PrintAll(body); });
  return 0;
}
