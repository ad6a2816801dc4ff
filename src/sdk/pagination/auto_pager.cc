/*
 * Walks a list one element at a time, holding a single page and a pair of iterators into its
 * array. When the array is used up, Next takes the query and configuration out of the page, lets
 * the page go and fetches the following one; a failed fetch leaves its error in err_ and no page.
 * The iterators are not reset along with the page, so page_ has to be tested before they are
 * touched.
 */
#include "kiv/sdk/pagination/auto_pager.h"

#include <kiv/base/quote.h>

namespace kiv::sdk::pagination {

base::Error RepeatedPageError(const PageQuery& query) {
  return base::Error("pagination: the service named the page just fetched as its next page (" +
                     query.key + "=" + base::Quote(query.value) +
                     "); stopping instead of fetching it again");
}

template <class Kind>
AutoPagerBase<Kind>::AutoPagerBase(std::optional<PageBase<Kind>> page,
                                   std::optional<base::Error> err)
    : page_(std::move(page)), err_(std::move(err)) {
  TakeItems();
}

// A success without a document gives neither page nor error, so the walk is empty but has not
// failed.
template <class Kind>
AutoPagerBase<Kind>::AutoPagerBase(base::Result<PageReply> first)
    : AutoPagerBase(first ? PageBase<Kind>::FromReply(std::move(*first)) : std::nullopt,
                    first ? std::nullopt : std::optional<base::Error>(first.error())) {}

template <class Kind>
AutoPagerBase<Kind>::AutoPagerBase(const AutoPagerBase& other) = default;
template <class Kind>
AutoPagerBase<Kind>::AutoPagerBase(AutoPagerBase&& other) noexcept = default;
template <class Kind>
AutoPagerBase<Kind>& AutoPagerBase<Kind>::operator=(const AutoPagerBase& other) = default;
template <class Kind>
AutoPagerBase<Kind>& AutoPagerBase<Kind>::operator=(AutoPagerBase&& other) noexcept = default;
template <class Kind>
AutoPagerBase<Kind>::~AutoPagerBase() = default;

template <class Kind>
bool AutoPagerBase<Kind>::Next() {
  if (!page_) return false;
  // A loop, because a fetched page may have no items: with pages of 2, 0 and 1 items, the third
  // call passes over the empty page and sends two requests.
  while (next_ == end_) {
    if (page_->RepeatsItsRequest()) {
      err_ = RepeatedPageError(*page_->NextQuery());
      page_.reset();
      return false;
    }
    std::optional<PageQuery> query = page_->NextQuery();
    std::shared_ptr<const RequestConfig> config = page_->shared_config();
    if (query) {
      // One page at a time: the previous page goes before the next is asked for, and the
      // current item, which must outlive it, keeps a copy of its own text.
      DetachCurrent();
      page_.reset();
    }
    base::Result<PageReply> reply = FetchFollowingPage(query, config);
    if (!reply) {
      err_ = reply.error();
      page_.reset();
      return false;
    }
    // Drops an error that was handed in together with the first page, once the walk has got past
    // that page.
    err_.reset();
    page_ = PageBase<Kind>::FromReply(std::move(*reply));
    if (!page_) return false;
    TakeItems();
  }
  cur_document_ = page_->ItemDocument();
  cur_ = *next_;
  ++run_;
  ++next_;
  return true;
}

template <class Kind>
void AutoPagerBase<Kind>::TakeItems() {
  json::View array = page_ ? page_->ItemArray() : json::View();
  next_ = array.begin();
  end_ = array.end();
}

template <class Kind>
void AutoPagerBase<Kind>::DetachCurrent() {
  if (cur_document_ == nullptr) return;
  // The element's text is copied before the assignment releases the old document, which cur_ still
  // reads.
  cur_document_ =
      std::make_shared<const json::Document>(json::Document::Parse(std::string(cur_.RawJSON())));
  cur_ = cur_document_->root();
}

template class AutoPagerBase<IdPaging>;
template class AutoPagerBase<CursorPaging>;
template class AutoPagerBase<BidirectionalPaging>;
template class AutoPagerBase<ReportPaging>;

}  // namespace kiv::sdk::pagination
