// The items of a list as the explorer takes them: any iterator with Next, Current and Err,
// behind one interface whose items come out as JSON text, so that the table loading more
// items needs to know nothing of their type.
#ifndef KIV_CLI_EXPLORE_ITEMS_H_
#define KIV_CLI_EXPLORE_ITEMS_H_

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <kiv/base/error.h>

#include "cli/output/show_json.h"

namespace kiv::cli::explore {

// An item's JSON: the text of an item that carries its own, unchanged (the service's bytes, or
// a safe item's terminal-safe text), else the item's own encoding.
template <class T>
  requires output::HasRawJSON<T> || output::EncodesJSON<T>
base::Result<std::string> MarshalItem(const T& item) {
  if constexpr (output::HasRawJSON<T>) {
    return std::string(std::string_view(item.RawJSON()));
  } else {
    return item.ToJSON();
  }
}

// "[" then the items' JSON joined by "," then "]", nothing added; the first item that cannot
// be encoded ends it with its error.
template <class T>
base::Result<std::string> MarshalItemsToJSONArray(const std::vector<T>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    KIV_ASSIGN_OR_RETURN(std::string text, MarshalItem(items[i]));
    if (i > 0) out += ',';
    out += text;
  }
  out += ']';
  return out;
}

class AnyIterator {
 public:
  virtual ~AnyIterator() = default;
  // The JSON of the item the last successful Next reached (MarshalItem of it).
  virtual base::Result<std::string> CurrentJSON() const = 0;
  // What ended the items; none at a normal end.
  virtual std::optional<base::Error> Err() const = 0;
  // Advances; false when no further item is available.
  virtual bool Next() = 0;
};

// Adapts an iterator of any item type. Serves one reader at a time, like what it wraps.
template <class It>
class GenericIterator final : public AnyIterator {
 public:
  using Item = std::remove_cvref_t<decltype(std::declval<const It&>().Current())>;

  explicit GenericIterator(It iterator) : iterator_(std::move(iterator)) {}

  bool Next() override {
    if (!iterator_.Next()) return false;
    current_ = iterator_.Current();
    return true;
  }
  // The last item reached; none before the first, still the last one after the end.
  const Item* Current() const { return current_ ? &*current_ : nullptr; }
  base::Result<std::string> CurrentJSON() const override {
    if (!current_) return base::Fail("no current item");
    return MarshalItem(*current_);
  }
  std::optional<base::Error> Err() const override { return iterator_.Err(); }

 private:
  It iterator_;
  std::optional<Item> current_;
};

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_ITEMS_H_
