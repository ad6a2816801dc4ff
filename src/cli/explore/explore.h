// The "explore" output format: an interactive browser of a JSON value on the terminal. The
// user walks down into arrays, objects and long strings and back up, switches the tables
// between summaries and raw JSON, and leaves plainly or by printing the selected value.
#ifndef KIV_CLI_EXPLORE_EXPLORE_H_
#define KIV_CLI_EXPLORE_EXPLORE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

#include "cli/explore/items.h"

namespace kiv::cli::explore {

// Explores `value`, which must be an object, an array or a string ("invalid table JSON"
// otherwise, before the screen is touched). Returns when the user quits.
base::Status ExploreJSON(std::string_view title, json::View value);

// Explores `array_text` (a JSON array) as the root table of a list; with `more`, the table
// loads the items that follow from it while the cursor rests on its last row.
base::Status ExploreArray(std::string_view title, std::string array_text,
                          std::shared_ptr<explore::AnyIterator> more);

// Items read before the screen opens: the terminal's rows, or 20 when they are unknown.
int PreloadCount();

// The first `n` items of a list, joined into one JSON array, and what is left of the list:
// none when it ended before `n` items, since then the array is the whole list.
struct Preloaded {
  std::string array_text;
  std::shared_ptr<explore::AnyIterator> more;
};

// Reads at most `n` items of `items` (an iterator with Next, Current and Err whose items carry
// their JSON); the iterator's error, or the first item's that cannot be encoded, instead.
template <class It>
base::Result<Preloaded> PreloadItems(It items, size_t n) {
  auto iterator = std::make_shared<explore::GenericIterator<It>>(std::move(items));
  std::vector<typename explore::GenericIterator<It>::Item> preloaded;
  while (preloaded.size() < n && iterator->Next()) preloaded.push_back(*iterator->Current());
  if (std::optional<base::Error> err = iterator->Err()) return std::unexpected(std::move(*err));
  KIV_ASSIGN_OR_RETURN(std::string text, explore::MarshalItemsToJSONArray(preloaded));
  Preloaded out{std::move(text), nullptr};
  if (preloaded.size() == n) out.more = std::move(iterator);
  return out;
}

// Explores the items of `items` as one list. Only one screenful is read before the screen
// opens; the rest is read one item at a time as the user reaches the end. An error that ends
// the first screenful is returned before anything is shown. The explorer owns `items`: a load
// may still be running when it returns.
template <class It>
base::Status ExploreJSONStream(std::string_view title, It items) {
  KIV_ASSIGN_OR_RETURN(Preloaded first,
                       PreloadItems(std::move(items), static_cast<size_t>(PreloadCount())));
  return ExploreArray(title, std::move(first.array_text), std::move(first.more));
}

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_EXPLORE_H_
