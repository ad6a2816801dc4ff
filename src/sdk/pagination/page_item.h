// One item of a list together with the reply that holds its text: what a page's Data and an
// auto-pager hand out, so an item stays valid whatever becomes of the page it came from (let go,
// or decoded again from another text). Every item of a reply shares that reply's one text.
// A PageItem is an Item, so callers read its members directly; a copy into a plain Item keeps
// only the view, valid while the reply lives.
#ifndef KIV_SDK_PAGINATION_PAGE_ITEM_H_
#define KIV_SDK_PAGINATION_PAGE_ITEM_H_

#include <memory>
#include <string>
#include <utility>

#include <kiv/json/document.h>

namespace kiv::sdk::pagination {

template <class Item>
class PageItem : public Item {
 public:
  PageItem() = default;  // the empty item: RawJSON is empty
  PageItem(std::shared_ptr<const json::Document> document, Item item)
      : Item(std::move(item)), document_(std::move(document)) {}

  const Item& operator*() const { return *this; }
  const Item* operator->() const { return this; }
  const std::shared_ptr<const json::Document>& document() const { return document_; }

  // The same item in a document of its own, so it no longer holds the whole reply.
  PageItem Detached() const {
    if (document_ == nullptr) return *this;
    auto alone =
        std::make_shared<const json::Document>(json::Document::Parse(std::string(this->RawJSON())));
    json::View root = alone->root();
    return PageItem(std::move(alone), Item(root));
  }

 private:
  std::shared_ptr<const json::Document> document_;
};

}  // namespace kiv::sdk::pagination

#endif  // KIV_SDK_PAGINATION_PAGE_ITEM_H_
