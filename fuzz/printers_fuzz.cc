// The single-value printers (the "json", "jsonl", "yaml", "pretty" and "raw" formats, with and
// without colour) on any reply body, as a reply reaches them: parsed by the lenient indexer,
// whatever the bytes. Printing runs on a small stack so that recursion over the nesting depth
// shows at a depth a fuzzer reaches. For a valid body the "json" layout must be valid JSON with
// the same tokens.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/output/json_layout.h"
#include "cli/output/pretty.h"
#include "cli/output/show_json.h"
#include "fuzz/fuzz_util.h"
#include "json/scanner.h"

namespace {

using cli::output::ShowJSONOpts;

void PrintAll(const std::string& body) {
  cli::output::Value value = cli::output::Value::Parse(body);
  cli::output::StringWriter out, err;
  for (bool colors : {false, true}) {
    for (const char* format : {"json", "jsonl", "yaml", "pretty", "raw"}) {
      ShowJSONOpts opts;
      opts.format = format;
      opts.title = "models retrieve";
      opts.stdout_writer = &out;
      opts.stderr_writer = &err;
      opts.decided = ShowJSONOpts::Decisions{
          .renders_to_terminal = colors, .output_colors = colors, .use_colors = colors};
      // Malformed text is refused by the "yaml" format; nothing else may fail.
      base::Result<std::string> text = cli::output::FormatJSON(value.view(), opts);
      fuzz::Check(text.has_value() || std::string_view(format) == "yaml", "format failed");
    }
  }
  (void)cli::output::RenderJSONWithWidth("title", value.view(), 20);

  if (!json::Valid(body)) return;
  std::string layout = cli::output::LayOutJSON(body);
  fuzz::Check(json::Valid(layout), "json layout is not valid JSON");
  fuzz::Check(cli::output::CompactJSON(layout) == cli::output::CompactJSON(body),
              "json layout changed the tokens");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  fuzz::RunOnSmallStack([&] { PrintAll(body); });
  return 0;
}
