// One page of a list: the items of one reply, the reply's paging members, how each member
// arrived, and the request and reply that produced it, from which the following page is asked
// for. A page is one definition over a kind (page_kinds.h) and an item type; items are views
// into the page's parsed reply, so a page never copies or re-encodes the service's JSON, and each
// item shares the reply it reads, so it outlives the page and any later decode of it.
// A page is made from a list's reply (FromReply) or from a JSON text (UnmarshalJSON).
#ifndef KIV_SDK_PAGINATION_PAGE_H_
#define KIV_SDK_PAGINATION_PAGE_H_

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/field.h>
#include <kiv/json/record.h>
#include <kiv/sdk/pagination/page_fetch.h>
#include <kiv/sdk/pagination/page_item.h>
#include <kiv/sdk/pagination/page_kinds.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk::pagination {

// What every page holds whatever its kind: the "data" array and its status, and the reply's
// keys that the kind does not have (status null for a JSON null, else invalid). The array is
// handed over as one view, not as a list of its elements, so that a page of many items does not
// hold them twice while the page takes them in its item type.
struct PageBody {
  json::Field data;
  json::View array;  // missing unless "data" is an array
  std::map<std::string, json::Field> extra_fields;
};
PageBody DecodePageBody(json::View root, std::span<const std::string_view> kind_keys);

// The text a page is decoded from when it is given whole rather than as a list's reply: refused
// with its SyntaxError unless it is one JSON value, as a reply body is, so that a cut-off text
// never reads as a page holding the items before the cut.
base::Result<std::shared_ptr<const json::Document>> ParsePageText(std::string text);

template <class Kind>
class AutoPagerBase;

// Everything of a page but its item list: the part that does not depend on the item type, so
// that it is compiled once per kind (page.cc) whatever items its lists hold.
template <class Kind>
class PageBase : public Kind::Members {
 public:
  using KindType = Kind;

  // A page never decoded: no items, every member missing, RawJSON empty.
  PageBase();
  // Decodes the root of `document`. Never fails: what does not fit shows in the statuses.
  explicit PageBase(std::shared_ptr<const json::Document> document);
  PageBase(const PageBase& other);
  PageBase(PageBase&& other) noexcept;
  PageBase& operator=(const PageBase& other);
  PageBase& operator=(PageBase&& other) noexcept;
  ~PageBase();

  // The page of a reply, without its item list; none when the reply gave none.
  static std::optional<PageBase> FromReply(PageReply reply);

  const json::Field& DataField() const { return data_field_; }
  // Keys of the reply that are not this kind's.
  const std::map<std::string, json::Field>& ExtraFields() const { return extra_fields_; }
  // The reply's JSON value exactly as received.
  std::string_view RawJSON() const { return document_ ? document_->bytes() : std::string_view(); }
  const std::shared_ptr<const json::Document>& document() const { return document_; }

  // The metadata as text: "REDACTED" for the kinds whose replies may hold secrets.
  std::string MetadataString() const;

  void SetPageConfig(std::shared_ptr<const RequestConfig> cfg, std::shared_ptr<Reply> res);
  const RequestConfig* config() const { return cfg_.get(); }
  const std::shared_ptr<Reply>& reply() const { return res_; }

  // The query parameter that asks for the following page; none at the end of the list.
  std::optional<PageQuery> NextQuery() const;
  // True when the following page would be asked for with exactly the request that produced
  // this one: a service that repeats a cursor would otherwise be asked for the same page forever.
  bool RepeatsItsRequest() const;

 protected:
  friend class AutoPagerBase<Kind>;

  // Decodes the root of `document` into what this page holds, as any reply record is decoded:
  // a member whose key is null, absent or of the wrong form keeps its value, "data" included
  // (its array is replaced only by a valid one), and the statuses say how each key arrived.
  // ExtraFields become the keys of this text alone. The request and reply stay.
  void Decode(std::shared_ptr<const json::Document> document);
  // The "data" array whose elements are the items, and the reply that holds it: an earlier text
  // than RawJSON's when the last one gave no valid array. Missing when there is none.
  json::View ItemArray() const { return array_; }
  const std::shared_ptr<const json::Document>& ItemDocument() const { return array_document_; }
  const std::shared_ptr<const RequestConfig>& shared_config() const { return cfg_; }

 private:
  std::shared_ptr<const json::Document> document_;
  json::Field data_field_;
  json::View array_;
  std::shared_ptr<const json::Document> array_document_;  // holds array_
  std::map<std::string, json::Field> extra_fields_;
  std::shared_ptr<const RequestConfig> cfg_;
  std::shared_ptr<Reply> res_;
};

extern template class PageBase<IdPaging>;
extern template class PageBase<CursorPaging>;
extern template class PageBase<BidirectionalPaging>;
extern template class PageBase<ReportPaging>;

// The reply to the request for the page after one: no document at the end of the list (no
// query) or when the service sent none.
base::Result<PageReply> FetchFollowingPage(const std::optional<PageQuery>& query,
                                           const std::shared_ptr<const RequestConfig>& config);

// Item must be constructible from the json::View of one element of "data" and offer RawJSON():
// json::RecordView (the raw item the command line prints) or a typed record view. The page holds
// each as a PageItem, with the reply it reads.
template <class Kind, class Item = json::RecordView>
class BasicPage : public PageBase<Kind> {
 public:
  using ItemType = Item;
  using KindType = Kind;

  // A page never decoded: no items, every member missing, RawJSON empty.
  BasicPage() = default;
  // Decodes the root of `document`. Never fails: what does not fit shows in the statuses.
  explicit BasicPage(std::shared_ptr<const json::Document> document)
      : PageBase<Kind>(std::move(document)) {
    TakeItems();
  }

  // The page of a reply; none when the reply gave none.
  static std::optional<BasicPage> FromReply(PageReply reply) {
    if (!reply.document) return std::nullopt;
    BasicPage page(std::move(reply.document));
    page.SetPageConfig(std::move(reply.config), std::move(reply.reply));
    return page;
  }

  // Decodes `text` into this page, as a list's reply is decoded: what does not fit shows only in
  // the statuses, a top-level value that is no object sets no member, and RawJSON is the whole
  // text. On a page decoded before, a member (Data included) whose key is null, absent or of the
  // wrong form keeps its value (PageBase::Decode). The page keeps the text; its request and
  // reply stay. Text that is not one JSON value is refused (ParsePageText) and leaves the page
  // as it was.
  base::Status UnmarshalJSON(std::string text) {
    KIV_ASSIGN_OR_RETURN(std::shared_ptr<const json::Document> document,
                         ParsePageText(std::move(text)));
    this->Decode(std::move(document));
    if (this->DataField().Valid()) TakeItems();
    return {};
  }

  // The items, in the order of the reply's array. Each holds the reply it reads, so a copy of
  // one stays valid after the page is let go or decoded again.
  const std::vector<PageItem<Item>>& Data() const { return data_; }

  // What asks for the following page, apart from the page itself, so the page can be let go
  // before the request is sent.
  struct NextRequest {
    std::optional<PageQuery> query;  // none at the end of the list
    std::shared_ptr<const RequestConfig> config;

    // As GetNextPage.
    base::Result<std::optional<BasicPage>> Fetch() const {
      KIV_ASSIGN_OR_RETURN(PageReply reply, FetchFollowingPage(query, config));
      return FromReply(std::move(reply));
    }
  };
  NextRequest NextPageRequest() const {
    return NextRequest{this->NextQuery(), this->shared_config()};
  }

  // The following page: a page and no error, no page at the end of the list (or for a reply
  // that is the JSON literal null), or the request's error unchanged. At most one request;
  // none at the end of the list. This page is left as it was.
  base::Result<std::optional<BasicPage>> GetNextPage() const { return NextPageRequest().Fetch(); }

 private:
  void TakeItems() {
    json::View array = this->ItemArray();
    data_.clear();
    data_.reserve(array.size());
    for (json::View v : array) data_.emplace_back(this->ItemDocument(), Item(v));
  }

  std::vector<PageItem<Item>> data_;
};

template <class Item = json::RecordView>
using Page = BasicPage<IdPaging, Item>;
template <class Item = json::RecordView>
using PageCursor = BasicPage<CursorPaging, Item>;
template <class Item = json::RecordView>
using BidirectionalPageCursor = BasicPage<BidirectionalPaging, Item>;
template <class Item = json::RecordView>
using ReportPageCursor = BasicPage<ReportPaging, Item>;

// The first page of a list operation: one GET of `path`. No page and no error when the reply
// was the JSON literal null or an option sent the body elsewhere.
template <class PageT>
base::Result<std::optional<PageT>> ListPage(const base::Context& context, std::string_view path,
                                            const RequestParams& params,
                                            const RequestOptions& options) {
  KIV_ASSIGN_OR_RETURN(PageReply reply, FetchFirstPage(context, path, params, options));
  return PageT::FromReply(std::move(reply));
}

}  // namespace kiv::sdk::pagination

#endif  // KIV_SDK_PAGINATION_PAGE_H_
