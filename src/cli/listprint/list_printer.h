// The list printer: the items of a paged list, an event stream, a JSON-lines stream or the
// profile list, printed one at a time in the chosen format. Off a terminal each item goes out
// as it arrives; on a terminal a stream is written item by item, and any other list is
// gathered until it fills a screen: a shorter list is written at once, a longer one goes to
// the pager, which a second thread goes on feeding, fetching pages as the reader scrolls.
#ifndef KIV_CLI_LISTPRINT_LIST_PRINTER_H_
#define KIV_CLI_LISTPRINT_LIST_PRINTER_H_

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include <kiv/base/error.h>

#include "cli/listprint/item_iterator.h"
#include "cli/output/options.h"

namespace kiv::cli::listprint {

// Prints at most `max_items` items of `items` (a negative count is no limit; 0 asks for none)
// and returns the command's result: the first error of the iterator, a conversion, the
// formatter or a write, after the items already printed. The writers named in `opts` must
// outlive the pager's feeder, which may still run when this returns; the process's own do.
base::Status ShowJSONIterator(std::unique_ptr<ItemIterator> items, int64_t max_items,
                              output::ShowJSONOpts opts);

// The same over any iterator with Next, Current and Err, which the printer takes over.
template <class It>
  requires(!std::is_convertible_v<It, std::unique_ptr<ItemIterator>>)
base::Status ShowJSONIterator(It items, int64_t max_items, output::ShowJSONOpts opts) {
  return ShowJSONIterator(EraseIterator(std::move(items)), max_items, std::move(opts));
}

// The screen the printer measures against, from the process's standard output: 100 columns
// and 40 rows when it has no size.
struct ScreenSize {
  int columns;
  int rows;
};
ScreenSize StdoutScreenSize();

}  // namespace kiv::cli::listprint

#endif  // KIV_CLI_LISTPRINT_LIST_PRINTER_H_
