#include "cli/output/show_json.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>

#include "cli/output/explore.h"
#include "cli/output/json_layout.h"
#include "cli/output/pretty.h"
#include "cli/output/terminal_rules.h"
#include "json/path.h"
#include "json/yaml_emit.h"
#include "term/safe_text.h"
#include "term/terminal.h"

namespace cli::output {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void FillDefaults(ShowJSONOpts& opts) {
  if (opts.stderr_writer == nullptr) opts.stderr_writer = &ProcessStderr();
  if (opts.stdout_writer == nullptr) opts.stdout_writer = &ProcessStdout();
}

}  // namespace

Value Value::Parse(std::string text) {
  auto doc = std::make_shared<const json::Document>(json::Document::Parse(std::move(text)));
  json::View root = doc->root();
  return Value(std::move(doc), root);
}

bool Exists(json::View v) { return v.exists() && !(v.IsNull() && v.raw().empty()); }

bool Value::Exists() const { return output::Exists(view_); }

Value ApplyTransform(json::View value, std::string_view transform) {
  json::PathResult result = json::Get(value, transform);
  if (!result.exists()) return Value();
  return Value::Parse(std::string(result.raw()));
}

ShowJSONOpts::Decisions Decide(const ShowJSONOpts& opts) {
  const Writer* out = opts.stdout_writer != nullptr ? opts.stdout_writer : &ProcessStdout();
  return {.renders_to_terminal = RendersToTerminal(out),
          .output_colors = ShouldUseColors(out),
          .use_colors = UseColors(opts)};
}

Value DisplayedJSON(json::View value, const ShowJSONOpts& opts) {
  Value shown(nullptr, value);
  if (!opts.transform.empty()) {
    Value selected = ApplyTransform(value, opts.transform);
    if (selected.Exists()) shown = std::move(selected);
  }
  const ShowJSONOpts::Decisions decided = opts.decided ? *opts.decided : Decide(opts);
  if (!decided.renders_to_terminal && !decided.output_colors && Lower(opts.format) != "pretty") {
    return shown;
  }
  return Value::Parse(term::SafeJSON(shown.raw()));
}

base::Result<std::string> FormatJSON(json::View value, ShowJSONOpts opts) {
  FillDefaults(opts);
  Value shown = DisplayedJSON(value, opts);
  json::View v = shown.view();
  if (opts.raw_output && v.IsString()) return v.String() + "\n";

  std::string format = Lower(opts.format);
  if (format == "raw") return std::string(v.raw()) + "\n";
  const bool colors = opts.decided ? opts.decided->use_colors : UseColors(opts);
  if (format == "auto" || format == "json") {
    std::string text = LayOutJSON(v.raw());
    return colors ? ColorJSON(text) : text;
  }
  if (format == "jsonl") {
    std::string text = CompactJSON(v.raw());
    if (colors) text = ColorJSON(text);
    return text + "\n";
  }
  if (format == "yaml") {
    std::string text = opts.is_list_item ? "[" + std::string(v.raw()) + "]" : std::string(v.raw());
    base::Result<std::string> yaml = json::JSONToYAML(text);
    if (!yaml) return std::unexpected(yaml.error());
    base::Status written = opts.stdout_writer->Write(*yaml);
    if (!written) return std::unexpected(written.error());
    return std::string();
  }
  if (format == "pretty") return RenderJSON(opts.title, v) + "\n";
  return base::Fail(
      fmt::format("Invalid format: {}, valid formats are: {}", opts.format, JoinedOutputFormats()));
}

base::Status ShowJSON(json::View value, ShowJSONOpts opts) {
  FillDefaults(opts);
  if (!opts.transform.empty() && !ApplyTransform(value, opts.transform).Exists()) {
    return base::Fail(
        fmt::format("--transform: no field {} in the reply:\n{}", opts.transform, value.raw()));
  }
  std::string format = Lower(opts.format);
  if (format == "explore") {
    if (IsTerminal(opts.stdout_writer) && term::IsTerminal(STDOUT_FILENO)) {
      return ExploreJSON(opts.title, DisplayedJSON(value, opts).view());
    }
    if (opts.explicit_format) {
      // A warning that cannot be written changes nothing about the output.
      (void)opts.stderr_writer->Write(
          "Warning: Output format 'explore' not supported for non-terminal output; falling "
          "back to 'json'\n");
    }
    format = "auto";
  }
  if (format == "auto") {
    opts.format = "json";
    return ShowJSON(value, std::move(opts));
  }
  base::Result<std::string> bytes = FormatJSON(value, opts);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return {};
  return opts.stdout_writer->Write(*bytes);
}

bool RequestedJSON(const RootOutputFlags& root, std::string_view title, ShowJSONOpts* opts) {
  *opts = ShowJSONOpts();
  opts->explicit_format = root.format_set;
  opts->format = root.format;
  opts->raw_output = root.raw_output;
  opts->title = title;
  opts->transform = root.transform;
  return root.format_set || !root.transform.empty();
}

}  // namespace cli::output
