// Auto-pagers: every item of a list, one per step, across as many pages as the list has. An
// auto-pager holds one page at a time, lets it go before it asks for the following page, and
// asks only when the caller asks for an item past the end of the current one, so memory stays
// bounded by one page.
#ifndef KIV_SDK_PAGINATION_AUTO_PAGER_H_
#define KIV_SDK_PAGINATION_AUTO_PAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "json/document.h"
#include "sdk/pagination/page.h"

namespace kiv::sdk::pagination {

// One item handed out by an auto-pager, together with the reply that holds its text, so it
// stays valid whatever the auto-pager does next.
template <class Item>
class PageItem {
 public:
  PageItem() = default;  // the empty item: RawJSON is empty
  PageItem(std::shared_ptr<const json::Document> document, Item item)
      : document_(std::move(document)), item_(std::move(item)) {}

  const Item& operator*() const { return item_; }
  const Item* operator->() const { return &item_; }
  std::string_view RawJSON() const { return item_.RawJSON(); }
  const std::shared_ptr<const json::Document>& document() const { return document_; }

  // The same item in a document of its own, so it no longer holds the whole reply.
  PageItem Detached() const {
    if (document_ == nullptr) return *this;
    auto alone =
        std::make_shared<const json::Document>(json::Document::Parse(std::string(RawJSON())));
    json::View root = alone->root();
    return PageItem(std::move(alone), Item(root));
  }

 private:
  std::shared_ptr<const json::Document> document_;
  Item item_{};
};

// The error that ends a walk whose service names the page just fetched as its own successor.
base::Error RepeatedPageError(const PageQuery& query);

template <class PageT>
class AutoPager {
 public:
  using Item = PageItem<typename PageT::ItemType>;

  // From the result of the list call that fetched the first page: its page (or none) and its
  // error (or none). Sends nothing.
  AutoPager(std::optional<PageT> page, std::optional<base::Error> err)
      : page_(std::move(page)), err_(std::move(err)) {
    TakeItems();
  }
  explicit AutoPager(base::Result<std::optional<PageT>> first)
      : AutoPager(first ? std::move(*first) : std::nullopt,
                  first ? std::nullopt : std::optional<base::Error>(first.error())) {}
  // From the reply of the list call that fetched the first page, or its error.
  explicit AutoPager(base::Result<PageReply> first)
      : AutoPager(first ? PageT::FromReply(std::move(*first), /*item_list=*/false) : std::nullopt,
                  first ? std::nullopt : std::optional<base::Error>(first.error())) {}

  // Moves to the next item, asking for pages as needed (pages without items are passed over).
  // False at the end of the list and when a page request failed; once false, always false.
  bool Next() {
    if (!page_) return false;
    while (next_ == end_) {
      if (page_->RepeatsItsRequest()) {
        err_ = RepeatedPageError(*page_->NextQuery());
        page_.reset();
        return false;
      }
      typename PageT::NextRequest request = page_->NextPageRequest();
      if (request.query) {
        // One page at a time: the previous page goes before the next is asked for, and the
        // current item, which must outlive it, keeps a copy of its own text.
        cur_ = cur_.Detached();
        page_.reset();
      }
      base::Result<std::optional<PageT>> next = PageT::Fetch(request, /*item_list=*/false);
      if (!next) {
        err_ = next.error();
        page_.reset();
        return false;
      }
      err_.reset();
      page_ = std::move(*next);
      if (!page_) return false;
      TakeItems();
    }
    cur_ = Item(page_->document(), typename PageT::ItemType(*next_));
    ++run_;
    ++next_;
    return true;
  }

  // Whether the next Next reads from the page in hand, without a request.
  bool NextIsBuffered() const { return page_ && next_ != end_; }

  // The item the last successful Next reached; the empty item before the first.
  Item Current() const { return cur_; }
  // None after the whole list was read; otherwise what stopped the walk.
  const std::optional<base::Error>& Err() const { return err_; }
  // The number of items delivered so far: the first item has index 1.
  int64_t Index() const { return run_; }

  // A sequence over the remaining items: `consumer(item)` returns false to stop. A second walk
  // goes on where the first stopped.
  auto All() {
    return [this](auto&& consumer) {
      while (Next()) {
        if (!consumer(Current())) return;
      }
    };
  }

 private:
  // The items of the page in hand are read from its array, whether or not it holds their list.
  void TakeItems() {
    json::View array = page_ ? page_->ItemArray() : json::View();
    next_ = array.begin();
    end_ = array.end();
  }

  std::optional<PageT> page_;
  json::View::Iterator next_, end_;  // the items of page_ not yet handed out
  Item cur_;
  int64_t run_ = 0;
  std::optional<base::Error> err_;
};

template <class Item = json::RecordView>
using PageAutoPager = AutoPager<Page<Item>>;
template <class Item = json::RecordView>
using PageCursorAutoPager = AutoPager<PageCursor<Item>>;
template <class Item = json::RecordView>
using BidirectionalPageCursorAutoPager = AutoPager<BidirectionalPageCursor<Item>>;
template <class Item = json::RecordView>
using ReportPageCursorAutoPager = AutoPager<ReportPageCursor<Item>>;

// The auto-paging form of a list operation: the first page is fetched now; its failure is held
// in the auto-pager and read through Err.
template <class PageT>
AutoPager<PageT> ListAutoPaging(const base::Context& context, std::string_view path,
                                const RequestParams& params, const RequestOptions& options) {
  return AutoPager<PageT>(FetchFirstPage(context, path, params, options));
}

}  // namespace kiv::sdk::pagination

#endif  // KIV_SDK_PAGINATION_AUTO_PAGER_H_
