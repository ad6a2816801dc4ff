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

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/pagination/page.h>
#include <kiv/sdk/pagination/page_item.h>

namespace kiv::sdk::pagination {

// The error that ends a walk whose service names the page just fetched as its own successor.
base::Error RepeatedPageError(const PageQuery& query);

// The walk of an auto-pager over pages of one kind, apart from the item type, so that it is
// compiled once per kind (auto_pager.cc). The current element is kept with the reply that
// holds its text.
template <class Kind>
class AutoPagerBase {
 public:
  AutoPagerBase(std::optional<PageBase<Kind>> page, std::optional<base::Error> err);
  explicit AutoPagerBase(base::Result<PageReply> first);
  AutoPagerBase(const AutoPagerBase& other);
  AutoPagerBase(AutoPagerBase&& other) noexcept;
  AutoPagerBase& operator=(const AutoPagerBase& other);
  AutoPagerBase& operator=(AutoPagerBase&& other) noexcept;
  ~AutoPagerBase();

  // As AutoPager::Next, without making the item.
  bool Next();
  bool NextIsBuffered() const { return page_ && next_ != end_; }
  // The reply holding the current element, null before the first; and the element.
  const std::shared_ptr<const json::Document>& current_document() const { return cur_document_; }
  json::View current() const { return cur_; }
  const std::optional<base::Error>& Err() const { return err_; }
  int64_t Index() const { return run_; }

 private:
  // The items of the page in hand are read from its array, whether or not it holds their list.
  void TakeItems();
  // The current element in a document of its own, so it no longer holds the page.
  void DetachCurrent();

  std::optional<PageBase<Kind>> page_;
  json::View::Iterator next_, end_;  // the items of page_ not yet handed out
  std::shared_ptr<const json::Document> cur_document_;
  json::View cur_;
  int64_t run_ = 0;
  std::optional<base::Error> err_;
};

extern template class AutoPagerBase<IdPaging>;
extern template class AutoPagerBase<CursorPaging>;
extern template class AutoPagerBase<BidirectionalPaging>;
extern template class AutoPagerBase<ReportPaging>;

// An auto-pager is one reader's and has no lock: its calls must not overlap. Each call runs on
// the caller's thread, and a Next past the page in hand sends its request there, under the
// context of the list call that fetched the first page: cancelling that context ends the walk
// with its error. An item it hands out holds its own reply and may be read on any thread.
template <class PageT>
class AutoPager {
 public:
  using Item = PageItem<typename PageT::ItemType>;

  // From the result of the list call that fetched the first page: its page (or none) and its
  // error (or none). Sends nothing.
  AutoPager(std::optional<PageT> page, std::optional<base::Error> err)
      : walk_(page ? std::optional<Base>(std::move(*page)) : std::nullopt, std::move(err)) {}
  explicit AutoPager(base::Result<std::optional<PageT>> first)
      : AutoPager(first ? std::move(*first) : std::nullopt,
                  first ? std::nullopt : std::optional<base::Error>(first.error())) {}
  // From the reply of the list call that fetched the first page, or its error.
  explicit AutoPager(base::Result<PageReply> first) : walk_(std::move(first)) {}

  // Moves to the next item, asking for pages as needed (pages without items are passed over).
  // False at the end of the list and when a page request failed; once false, always false.
  bool Next() { return walk_.Next(); }

  // Whether the next Next reads from the page in hand, without a request.
  bool NextIsBuffered() const { return walk_.NextIsBuffered(); }

  // The item the last successful Next reached; the empty item before the first.
  Item Current() const {
    if (walk_.current_document() == nullptr) return Item();
    return Item(walk_.current_document(), typename PageT::ItemType(walk_.current()));
  }
  // None after the whole list was read; otherwise what stopped the walk.
  const std::optional<base::Error>& Err() const { return walk_.Err(); }
  // The number of items delivered so far: the first item has index 1.
  int64_t Index() const { return walk_.Index(); }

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
  using Base = PageBase<typename PageT::KindType>;
  AutoPagerBase<typename PageT::KindType> walk_;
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
