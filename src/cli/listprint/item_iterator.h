// The one sequence type the list printer takes. Whatever stands behind a list command (a page
// auto-pager, a server-sent event stream, a JSON-lines stream, the profile list) is wrapped
// once into an ItemIterator, which hands out each item as the output layer's JSON value.
#ifndef KIV_CLI_LISTPRINT_ITEM_ITERATOR_H_
#define KIV_CLI_LISTPRINT_ITEM_ITERATOR_H_

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/sdk/raw_json.h>

#include "cli/output/show_json.h"

namespace kiv::cli::listprint {

// Next advances (fetching or reading as needed) and is false at the end or on an error;
// CurrentJSON is the item Next reached; Err is what ended the sequence, none at a normal end,
// the same on every ask.
class ItemIterator {
 public:
  virtual ~ItemIterator() = default;
  virtual bool Next() = 0;
  virtual base::Result<output::Value> CurrentJSON() const = 0;
  virtual std::optional<base::Error> Err() const = 0;
  // True when the next Next is answered from memory, without waiting for a request, a stream
  // or a reader; the printer writes what it has gathered before any step that may wait.
  virtual bool NextIsBuffered() const { return false; }
};

// Items of auto-pagers keep the reply they came from; their value is a view into it, so the
// service's text is neither copied nor parsed again.
template <class T>
concept HeldInDocument = requires(const T& item) {
  { item.document() } -> std::convertible_to<std::shared_ptr<const json::Document>>;
  { item->node() } -> std::same_as<json::View>;
};

// The item as the output layer's JSON value: the service's text exactly as sent, or the
// command line's own encoding of its records.
template <class T>
base::Result<output::Value> ItemValue(const T& item) {
  if constexpr (HeldInDocument<T>) {
    if (item.document() == nullptr) return output::Value::Parse("");
    return output::Value(item.document(), item->node());
  } else if constexpr (std::is_same_v<T, sdk::RawJSON>) {
    return output::Value::Parse(item.raw);
  } else {
    return output::ItemJSON(item);
  }
}

// Owns the iterator it wraps. `It` offers Next(), Current() and Err() (an optional error).
template <class It>
class IteratorOf final : public ItemIterator {
 public:
  explicit IteratorOf(It it) : it_(std::move(it)) {}
  bool Next() override { return it_.Next(); }
  base::Result<output::Value> CurrentJSON() const override { return ItemValue(it_.Current()); }
  std::optional<base::Error> Err() const override { return it_.Err(); }
  bool NextIsBuffered() const override {
    if constexpr (requires {
                    { it_.NextIsBuffered() } -> std::convertible_to<bool>;
                  }) {
      return it_.NextIsBuffered();
    } else {
      return false;
    }
  }

 private:
  It it_;
};

template <class It>
std::unique_ptr<ItemIterator> EraseIterator(It it) {
  return std::make_unique<IteratorOf<It>>(std::move(it));
}

}  // namespace kiv::cli::listprint

#endif  // KIV_CLI_LISTPRINT_ITEM_ITERATOR_H_
