#include "cli/output/show_json.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cctype>

#include <kiv/base/ascii.h>
#include <kiv/json/path.h>
#include <kiv/json/scanner.h>
#include <kiv/json/yaml_emit.h>

#include "cli/output/json_layout.h"
#include "cli/output/pretty.h"
#include "cli/output/terminal_rules.h"
#include "term/safe_text.h"
#include "term/terminal.h"

namespace kiv::cli::output {
namespace {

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

bool Exists(json::View v) { return v.exists() && !(v.IsNull() && v.RawJSON().empty()); }

bool Value::Exists() const { return output::Exists(view_); }

Value ApplyTransform(json::View value, std::string_view transform) {
  json::PathResult result = json::Get(value, transform);
  if (!result.exists()) return Value();
  return Value::Parse(std::string(result.RawJSON()));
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
  if (!decided.renders_to_terminal && !decided.output_colors &&
      !base::EqualFold(opts.format, "pretty")) {
    return shown;
  }
  return Value::Parse(term::SafeJSON(shown.RawJSON()));
}

namespace {

// Renders `value` into `out`. YAML goes to `yaml_writer` when there is one, else into `out`.
// With a `spill` writer, the indented and raw forms of a large value go out through it as they
// are made, and only the tail is left in `out`, so the text is never held whole.
// Works on views of the item's own document and of the transform's result: nothing is parsed
// again unless the text must first be made terminal-safe.
base::Status FormatInto(json::View value, const ShowJSONOpts& opts, std::string* out,
                        Writer* yaml_writer, Writer* spill = nullptr) {
  json::PathResult selected;  // keeps a constructed transform result alive
  json::View v = value;
  if (!opts.transform.empty()) {
    selected = json::Get(value, opts.transform);
    if (selected.exists()) v = selected.view();
  }
  const ShowJSONOpts::Decisions decided = opts.decided ? *opts.decided : Decide(opts);
  const bool pretty = base::EqualFold(opts.format, "pretty");
  // The layouts indent by depth, so their size grows with its square: past the parser's
  // nesting limit they stop with its error, as "yaml" and the list printers do.
  const bool indented =
      pretty || base::EqualFold(opts.format, "auto") || base::EqualFold(opts.format, "json");
  if (indented && !(opts.raw_output && v.IsString())) {
    KIV_RETURN_IF_ERROR(json::CheckDepth(v));
  }
  Value safe;
  if (decided.renders_to_terminal || decided.output_colors || pretty) {
    safe = Value::Parse(term::SafeJSON(v.RawJSON()));
    v = safe.view();
  }

  if (opts.raw_output && v.IsString()) {
    out->append(v.String());
    *out += '\n';
    return {};
  }
  const std::string_view format = opts.format;
  if (base::EqualFold(format, "raw")) {
    if (spill != nullptr) {
      if (!out->empty()) {
        KIV_RETURN_IF_ERROR(spill->Write(*out));
        out->clear();
      }
      KIV_RETURN_IF_ERROR(spill->Write(v.RawJSON()));
      *out += '\n';
      return {};
    }
    out->append(v.RawJSON());
    *out += '\n';
    return {};
  }
  const bool colors = opts.decided ? opts.decided->use_colors : UseColors(opts);
  if (base::EqualFold(format, "auto") || base::EqualFold(format, "json")) {
    if (colors) {
      out->append(ColorJSON(LayOutJSON(v.RawJSON())));
    } else if (spill != nullptr) {
      return LayOutJSONTo(v.RawJSON(), out, *spill);
    } else {
      AppendLayOutJSON(v.RawJSON(), out);
    }
    return {};
  }
  if (base::EqualFold(format, "jsonl")) {
    if (colors) {
      out->append(ColorJSON(CompactJSON(v.RawJSON())));
    } else {
      AppendCompactJSON(v.RawJSON(), out);
    }
    *out += '\n';
    return {};
  }
  if (base::EqualFold(format, "yaml")) {
    if (yaml_writer == nullptr) return json::AppendValueYAML(v, opts.is_list_item, out, nullptr);
    // A large value goes out in pieces as it is made rather than whole at the end.
    std::string text;
    auto write = [yaml_writer](std::string_view piece) { return yaml_writer->Write(piece); };
    KIV_RETURN_IF_ERROR(json::AppendValueYAML(v, opts.is_list_item, &text, write));
    return yaml_writer->Write(text);
  }
  if (pretty) {
    out->append(RenderJSON(opts.title, v));
    *out += '\n';
    return {};
  }
  return base::Fail(
      fmt::format("Invalid format: {}, valid formats are: {}", opts.format, JoinedOutputFormats()));
}

}  // namespace

base::Result<std::string> FormatJSON(json::View value, ShowJSONOpts opts) {
  FillDefaults(opts);
  std::string out;
  KIV_RETURN_IF_ERROR(FormatInto(value, opts, &out, opts.stdout_writer));
  return out;
}

base::Status AppendFormattedJSON(json::View value, const ShowJSONOpts& opts, std::string* out) {
  if (opts.stdout_writer == nullptr || opts.stderr_writer == nullptr) {
    ShowJSONOpts filled = opts;
    FillDefaults(filled);
    return FormatInto(value, filled, out, nullptr);
  }
  return FormatInto(value, opts, out, nullptr);
}

base::Status ShowJSON(json::View value, ShowJSONOpts opts) {
  FillDefaults(opts);
  if (!opts.transform.empty() && !ApplyTransform(value, opts.transform).Exists()) {
    return base::Fail(
        fmt::format("--transform: no field {} in the reply:\n{}", opts.transform, value.RawJSON()));
  }
  std::string format = base::AsciiLower(opts.format);
  if (format == "explore") {
    if (opts.explorer != nullptr && IsTerminal(opts.stdout_writer) &&
        term::IsTerminal(STDOUT_FILENO)) {
      return opts.explorer(opts.title, DisplayedJSON(value, opts).view());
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
  // A file or pipe takes the text in pieces as it is made; other writers (which may escape
  // each write on its own) get it whole.
  Writer* spill = dynamic_cast<FileWriter*>(opts.stdout_writer);
  std::string bytes;
  KIV_RETURN_IF_ERROR(FormatInto(value, opts, &bytes, opts.stdout_writer, spill));
  if (bytes.empty()) return {};
  return opts.stdout_writer->Write(bytes);
}

bool ShowsReplyUnchanged(ShowJSONOpts opts) {
  FillDefaults(opts);
  if (!base::EqualFold(opts.format, "raw") || !opts.transform.empty() || opts.raw_output ||
      dynamic_cast<FileWriter*>(opts.stdout_writer) == nullptr) {
    return false;
  }
  const ShowJSONOpts::Decisions decided = opts.decided ? *opts.decided : Decide(opts);
  return !decided.renders_to_terminal && !decided.output_colors;
}

base::Status ShowRawReply(http::Body& body, ShowJSONOpts opts) {
  FillDefaults(opts);
  constexpr std::string_view kSpace = " \t\r\n";
  std::string buf(64 << 10, '\0');
  bool leading = true;
  // The raw text of an object or array runs to the end of the reply; that of a string, number
  // or word is its token, without the white space after it. That white space is held back
  // until more text follows it, up to a bound past which it goes out as it is.
  bool scalar = false;
  std::string pending;
  for (;;) {
    base::Result<size_t> n = body.Read(buf.data(), buf.size());
    if (!n) return base::Fail(base::Error::Wrap("error reading response body", n.error()));
    if (*n == 0) break;
    std::string_view chunk(buf.data(), *n);
    if (leading) {
      const size_t start = chunk.find_first_not_of(kSpace);
      if (start == std::string_view::npos) continue;
      chunk.remove_prefix(start);
      leading = false;
      scalar = chunk.front() != '{' && chunk.front() != '[';
    }
    if (!scalar) {
      KIV_RETURN_IF_ERROR(opts.stdout_writer->Write(chunk));
      continue;
    }
    const size_t last = chunk.find_last_not_of(kSpace);
    if (last != std::string_view::npos) {
      KIV_RETURN_IF_ERROR(opts.stdout_writer->Write(pending));
      pending.clear();
      KIV_RETURN_IF_ERROR(opts.stdout_writer->Write(chunk.substr(0, last + 1)));
      chunk.remove_prefix(last + 1);
    }
    pending.append(chunk);
    if (pending.size() >= buf.size()) {
      KIV_RETURN_IF_ERROR(opts.stdout_writer->Write(pending));
      pending.clear();
    }
  }
  return opts.stdout_writer->Write("\n");
}

bool RequestedJSON(const RootOutputFlags& root, std::string_view title, ShowJSONOpts* opts) {
  *opts = ShowJSONOpts();
  opts->explicit_format = root.format_set;
  opts->format = root.format;
  opts->raw_output = root.raw_output;
  opts->title = title;
  opts->transform = root.transform;
  opts->explorer = root.explorer;
  return root.format_set || !root.transform.empty();
}

}  // namespace kiv::cli::output
