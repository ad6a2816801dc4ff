// The items of a list as the explorer takes them: each item's JSON, rewritten to be safe on a
// terminal, once, as it is taken from the wrapped iterator.
#ifndef KIV_CLI_LISTPRINT_SAFE_ITERATOR_H_
#define KIV_CLI_LISTPRINT_SAFE_ITERATOR_H_

#include <optional>

#include <kiv/base/error.h>

#include "cli/listprint/item_iterator.h"
#include "cli/output/show_json.h"

namespace kiv::cli::listprint {

class SafeIterator {
 public:
  // Neither owns nor closes `items`.
  explicit SafeIterator(ItemIterator& items) : items_(items) {}

  // Takes exactly one item from the wrapped iterator. False when it has none, and when the item
  // cannot be turned into JSON (that error waits for Err; Current is then empty). Keeps no mark
  // of having ended: a further Next asks the wrapped iterator again.
  bool Next();
  // The text of the item Next took last; empty before the first.
  const output::SafeItem& Current() const { return current_; }
  // The last item's conversion error and then the wrapped iterator's error, joined; none when
  // neither is there. Asks the wrapped iterator each time.
  std::optional<base::Error> Err() const;

 private:
  ItemIterator& items_;
  output::SafeItem current_;
  std::optional<base::Error> err_;
};

}  // namespace kiv::cli::listprint

#endif  // KIV_CLI_LISTPRINT_SAFE_ITERATOR_H_
