/*
 * Decodes a reply into a page's paging members, data array and leftover keys, and works out from
 * them what to ask for next. Decode joins the kind's own decoding with DecodePageBody; FromReply
 * then adds the request and reply, whose query NextQuery and RepeatsItsRequest read beside the
 * decoded members. A member of the wrong shape is recorded as a status, while ParsePageText is
 * where malformed text is refused. The templates are instantiated at the end for each kind, so a
 * further kind needs a line there and in the header.
 */
#include "kiv/sdk/pagination/page.h"

#include <algorithm>

namespace kiv::sdk::pagination {

// For {"data":{},"x":1,"y":null}, with x and y not among the kind's keys, data comes out invalid
// with no array, x is kept as invalid and y as null.
PageBody DecodePageBody(json::View root, std::span<const std::string_view> kind_keys) {
  PageBody body;
  if (!root.IsObject()) return body;
  for (json::View member : root) {
    std::string key = member.key();
    if (key == "data" || std::find(kind_keys.begin(), kind_keys.end(), key) != kind_keys.end()) {
      continue;
    }
    // Nothing declared can hold these keys, so a value is never valid here.
    json::FieldStatus status =
        member.IsNull() ? json::FieldStatus::kNull : json::FieldStatus::kInvalid;
    // A key that occurs twice keeps its last value.
    body.extra_fields.insert_or_assign(std::move(key), json::Field(status, member.RawJSON()));
  }
  json::View data = root.Get("data");
  if (!data.exists()) return body;
  if (data.IsNull()) {
    body.data = json::Field(json::FieldStatus::kNull, data.RawJSON());
    return body;
  }
  if (!data.IsArray()) {
    body.data = json::Field(json::FieldStatus::kInvalid, data.RawJSON());
    return body;
  }
  body.data = json::Field(json::FieldStatus::kValid, data.RawJSON());
  body.array = data;
  return body;
}

base::Result<std::shared_ptr<const json::Document>> ParsePageText(std::string text) {
  KIV_ASSIGN_OR_RETURN(json::Document document, json::Document::ParseValid(std::move(text)));
  return std::make_shared<const json::Document>(std::move(document));
}

template <class Kind>
PageBase<Kind>::PageBase() = default;

template <class Kind>
PageBase<Kind>::PageBase(std::shared_ptr<const json::Document> document) {
  Decode(std::move(document));
}

template <class Kind>
void PageBase<Kind>::Decode(std::shared_ptr<const json::Document> document) {
  Kind::Decode(document->root(), *this);
  PageBody body = DecodePageBody(document->root(), Kind::kKeys);
  data_field_ = body.data;
  // The array and the document it reads change together, and only for a valid array. After a good
  // text and then {"data":null}, array_document_ is still the first document while document_ is
  // the second.
  if (data_field_.Valid()) {
    array_ = body.array;
    array_document_ = document;
  }
  extra_fields_ = std::move(body.extra_fields);
  // Moved last, because the steps above still read the document.
  document_ = std::move(document);
}

template <class Kind>
PageBase<Kind>::PageBase(const PageBase& other) = default;
template <class Kind>
PageBase<Kind>::PageBase(PageBase&& other) noexcept = default;
template <class Kind>
PageBase<Kind>& PageBase<Kind>::operator=(const PageBase& other) = default;
template <class Kind>
PageBase<Kind>& PageBase<Kind>::operator=(PageBase&& other) noexcept = default;
template <class Kind>
PageBase<Kind>::~PageBase() = default;

template <class Kind>
std::optional<PageBase<Kind>> PageBase<Kind>::FromReply(PageReply reply) {
  if (!reply.document) return std::nullopt;
  PageBase page(std::move(reply.document));
  page.SetPageConfig(std::move(reply.config), std::move(reply.reply));
  return page;
}

template <class Kind>
std::string PageBase<Kind>::MetadataString() const {
  if constexpr (Kind::kRedacted) {
    return "REDACTED";
  } else {
    std::string out = "{Data:";
    out += data_field_.Raw();
    out += ' ';
    out += Kind::DebugString(*this);
    out += " ExtraFields:map[";
    bool first = true;
    for (const auto& [key, field] : extra_fields_) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      out += field.Raw();
    }
    out += "]}";
    return out;
  }
}

template <class Kind>
void PageBase<Kind>::SetPageConfig(std::shared_ptr<const RequestConfig> cfg,
                                   std::shared_ptr<Reply> res) {
  cfg_ = std::move(cfg);
  res_ = std::move(res);
}

template <class Kind>
std::optional<PageQuery> PageBase<Kind>::NextQuery() const {
  return Kind::NextQuery(*this, RequestQuery(cfg_.get()));
}

template <class Kind>
bool PageBase<Kind>::RepeatsItsRequest() const {
  std::optional<PageQuery> next = NextQuery();
  if (!next) return false;
  http::Values query = RequestQuery(cfg_.get());
  const std::vector<std::string>* sent = query.Find(next->key);
  // Only a single sent value can match: the next request replaces every value of the key with one,
  // so a request that carried the key twice would not go out the same again. A request sent
  // without the key never matches.
  return sent != nullptr && sent->size() == 1 && sent->front() == next->value;
}

template class PageBase<IdPaging>;
template class PageBase<CursorPaging>;
template class PageBase<BidirectionalPaging>;
template class PageBase<ReportPaging>;

base::Result<PageReply> FetchFollowingPage(const std::optional<PageQuery>& query,
                                           const std::shared_ptr<const RequestConfig>& config) {
  // Tested before the configuration, so a page decoded from plain text, which has no request,
  // still ends its list without an error when it names no successor.
  if (!query) return PageReply{};
  if (!config) {
    return base::Fail("pagination: this page holds no request to ask for the next page with");
  }
  return FetchNextPage(*config, *query);
}

}  // namespace kiv::sdk::pagination
