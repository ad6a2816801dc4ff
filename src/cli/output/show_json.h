// The single-value printer: one JSON value in the chosen output format, after the transform,
// terminal-safe wherever it may reach a terminal. The list printer formats its items through
// FormatJSON and ItemJSON here too.
#ifndef KIV_CLI_OUTPUT_SHOW_JSON_H_
#define KIV_CLI_OUTPUT_SHOW_JSON_H_

#include <concepts>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/http/transport.h>
#include <kiv/json/document.h>

#include "cli/output/options.h"

namespace kiv::cli::output {

// A parsed JSON value that keeps its text alive. A value "exists" unless it is null with an
// empty raw text (what an empty reply parses to).
class Value {
 public:
  Value() = default;
  static Value Parse(std::string text);
  // A value inside a document that `owner` keeps alive (may be null when the caller does).
  Value(std::shared_ptr<const json::Document> owner, json::View view)
      : owner_(std::move(owner)), view_(view) {}

  // A value inside this one, keeping the same text alive.
  Value Within(json::View inner) const { return Value(owner_, inner); }

  json::View view() const { return view_; }
  std::string_view RawJSON() const { return view_.RawJSON(); }
  bool Exists() const;

 private:
  std::shared_ptr<const json::Document> owner_;
  json::View view_;
};

bool Exists(json::View v);

// Prints `value` (Stdout defaults to the process's standard output, Stderr to its error).
base::Status ShowJSON(json::View value, ShowJSONOpts opts);

// Whether ShowJSON of a whole reply with `opts` writes its text unchanged: the raw format,
// no transform, to a file or pipe (nothing to escape for a terminal, no colours). Such a reply
// may be passed straight from the wire by ShowRawReply and need not be held.
bool ShowsReplyUnchanged(ShowJSONOpts opts);
// Writes the reply in `body` as ShowJSON writes it in that case (leading white space dropped,
// a newline added) as it arrives; a string, number or word without the white space after it.
base::Status ShowRawReply(http::Body& body, ShowJSONOpts opts);

// `value` rendered in opts.format, ready to write. "auto" reads as "json". For "yaml" the text
// is written to the output here and the result is empty.
base::Result<std::string> FormatJSON(json::View value, ShowJSONOpts opts);

// The same text appended to `out`, "yaml" included, so that a printer of many items can gather
// them and write them together. On an error `out` is left as it was.
base::Status AppendFormattedJSON(json::View value, const ShowJSONOpts& opts, std::string* out);

// The value to show: the transform's result (the whole value when it selects nothing), made
// terminal-safe when the output reaches a terminal, is coloured or is drawn as "pretty".
Value DisplayedJSON(json::View value, const ShowJSONOpts& opts);

// The terminal and colour decisions for `opts`, asked of the system now.
ShowJSONOpts::Decisions Decide(const ShowJSONOpts& opts);

// The result of `transform` on `value`; !Exists() when it selects nothing.
Value ApplyTransform(json::View value, std::string_view transform);

// One list item's terminal-safe JSON text.
class SafeItem {
 public:
  SafeItem() = default;
  explicit SafeItem(std::string text) : text_(std::move(text)) {}
  const std::string& RawJSON() const { return text_; }

 private:
  std::string text_;
};

template <class T>
concept HasRawJSON = requires(const T& item) {
  { item.RawJSON() } -> std::convertible_to<std::string_view>;
};
// The command line's own records (no service JSON of their own) encode themselves.
template <class T>
concept EncodesJSON = requires(const T& item) {
  { item.ToJSON() } -> std::same_as<base::Result<std::string>>;
};

// An item as a parsed value: its service JSON exactly as sent, or its own encoding.
template <class T>
  requires HasRawJSON<T> || EncodesJSON<T>
base::Result<Value> ItemJSON(const T& item) {
  if constexpr (HasRawJSON<T>) {
    return Value::Parse(std::string(std::string_view(item.RawJSON())));
  } else {
    KIV_ASSIGN_OR_RETURN(std::string text, item.ToJSON());
    return Value::Parse(std::move(text));
  }
}

// The root command's output flags, as `RequestedJSON` reads them.
struct RootOutputFlags {
  bool format_set = false;
  std::string format = "auto";
  bool raw_output = false;
  std::string transform;
  Explorer explorer = nullptr;
};

// Fills `opts` from the root flags for commands that print structured output only on request;
// true when the format was given or a transform is set.
bool RequestedJSON(const RootOutputFlags& root, std::string_view title, ShowJSONOpts* opts);

}  // namespace kiv::cli::output

#endif  // KIV_CLI_OUTPUT_SHOW_JSON_H_
