#include "cli/listprint/list_printer.h"

#include <unistd.h>

#include <cctype>
#include <string>

#include <kiv/base/ascii.h>

#include "cli/explore/explore.h"
#include "cli/listprint/safe_iterator.h"
#include "cli/output/pager.h"
#include "cli/output/show_json.h"
#include "cli/output/terminal_rules.h"
#include "cli/output/writer.h"
#include "term/terminal.h"

namespace kiv::cli::listprint {
namespace {

constexpr std::string_view kExploreFallbackWarning =
    "Warning: Output format 'explore' not supported for non-terminal output; falling back to "
    "'json'\n";

// The explorer may still be loading an item when it returns, so it owns what it reads.
class OwnedSafeIterator {
 public:
  explicit OwnedSafeIterator(std::unique_ptr<ItemIterator> items)
      : items_(std::move(items)), safe_(*items_) {}
  bool Next() { return safe_.Next(); }
  const output::SafeItem& Current() const { return safe_.Current(); }
  std::optional<base::Error> Err() const { return safe_.Err(); }

 private:
  std::unique_ptr<ItemIterator> items_;
  SafeIterator safe_;  // refers to *items_, which a move leaves in place
};

base::Status AsStatus(std::optional<base::Error> err) {
  if (err) return std::unexpected(std::move(*err));
  return {};
}

// Everything the printing shares with the pager's feeder, which may outlive the call.
struct Listing {
  std::unique_ptr<ItemIterator> items;
  int64_t remaining = -1;
  output::ShowJSONOpts opts;
  std::string first_screen;
};

base::Result<std::string> FormatCurrent(const ItemIterator& items,
                                        const output::ShowJSONOpts& opts) {
  KIV_ASSIGN_OR_RETURN(output::Value value, items.CurrentJSON());
  return output::FormatJSON(value.view(), opts);
}

// A write per item costs a system call per item, so the feeder (into a pipe, a file or the
// pager's input) gathers items and writes them together: once this many bytes are waiting, and
// always before a step that may wait (for the next page, the next event), so a slow listing
// still shows each page as it arrives and a reader that went away stops the fetching there.
constexpr size_t kBatchBytes = 64 << 10;

// After the hand-over items are written in batches (see kBatchBytes); the screen gathered
// before it goes out with the first.
base::Status Feed(Listing& listing, output::Writer& out) {
  std::string batch = std::move(listing.first_screen);
  std::string().swap(listing.first_screen);
  output::ShowJSONOpts opts = listing.opts;
  opts.stdout_writer = &out;
  // Colours follow the terminal the pager shows the text on, not the pager's input.
  opts.pager_terminal = listing.opts.stdout_writer;
  opts.decided = output::Decide(opts);
  ItemIterator& items = *listing.items;
  auto flush = [&]() -> base::Status {
    if (batch.empty()) return {};
    base::Status written = out.Write(batch);
    batch.clear();
    return written;
  };
  while (listing.remaining != 0) {
    if (batch.size() >= kBatchBytes || !items.NextIsBuffered()) {
      KIV_RETURN_IF_ERROR(flush());
    }
    if (!items.Next()) break;
    base::Result<output::Value> value = items.CurrentJSON();
    base::Status formatted = value ? output::AppendFormattedJSON(value->view(), opts, &batch)
                                   : base::Status(std::unexpected(value.error()));
    if (!formatted) {
      // The items before the one that failed are printed first.
      KIV_RETURN_IF_ERROR(flush());
      return formatted;
    }
    --listing.remaining;
  }
  KIV_RETURN_IF_ERROR(flush());
  return AsStatus(items.Err());
}

}  // namespace

ScreenSize StdoutScreenSize() {
  std::optional<term::WindowSize> size = term::Size(STDOUT_FILENO);
  if (!size) return {100, 40};
  return {size->columns, size->rows};
}

base::Status ShowJSONIterator(std::unique_ptr<ItemIterator> items, int64_t max_items,
                              output::ShowJSONOpts opts) {
  auto listing = std::make_shared<Listing>();
  listing->items = std::move(items);
  listing->remaining = max_items;
  listing->opts = std::move(opts);
  output::ShowJSONOpts& o = listing->opts;
  if (o.stderr_writer == nullptr) o.stderr_writer = &output::ProcessStderr();
  if (o.stdout_writer == nullptr) o.stdout_writer = &output::ProcessStdout();
  const bool terminal = output::IsTerminal(o.stdout_writer);

  if (base::EqualFold(o.format, "explore")) {
    // Streams open the explorer only when it was asked for by name.
    const bool opens_explorer = terminal && (o.explicit_format || !o.stream);
    // The explorer takes the items and the title, nothing else: no transform, no limit.
    if (opens_explorer) {
      return explore::ExploreJSONStream(o.title, OwnedSafeIterator(std::move(listing->items)));
    }
    if (o.explicit_format) {
      // A warning that cannot be written changes nothing about the output.
      (void)o.stderr_writer->Write(kExploreFallbackWarning);
    }
    o.format = "json";
  }

  const ScreenSize screen = StdoutScreenSize();
  const int64_t threshold = static_cast<int64_t>(screen.rows) - 3;
  o.is_list_item = true;
  o.decided = output::Decide(o);

  ItemIterator& it = *listing->items;
  std::string& buffer = listing->first_screen;
  int64_t lines = 0;
  bool no_item_yet = true;
  while (true) {
    if (listing->remaining == 0 || !it.Next()) {
      if (no_item_yet && !it.Err() && base::EqualFold(o.format, "yaml") && !o.raw_output) {
        buffer = "[]\n";
      }
      if (!buffer.empty()) {
        KIV_RETURN_IF_ERROR(o.stdout_writer->Write(buffer));
      }
      return AsStatus(it.Err());
    }
    KIV_ASSIGN_OR_RETURN(std::string bytes, FormatCurrent(it, o));
    buffer += bytes;
    --listing->remaining;
    lines += output::CountTerminalLines(bytes, screen.columns);
    if (o.stream && terminal) {
      KIV_RETURN_IF_ERROR(o.stdout_writer->Write(buffer));
      buffer.clear();
    } else if (!terminal || lines >= threshold) {
      break;
    }
    no_item_yet = false;
  }

  // From here on only the feeder touches the listing.
  static const base::Environment kNoVariables;
  return output::StreamOutput(o.title, o.stdout_writer,
                              o.environment != nullptr ? *o.environment : kNoVariables,
                              [listing](output::Writer& out) { return Feed(*listing, out); });
}

}  // namespace kiv::cli::listprint
