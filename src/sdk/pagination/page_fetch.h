// The requests behind pages, apart from any page kind: the first page of a list, the page after
// a given one, and the body target that keeps a page reply as a parsed document.
#ifndef KIV_SDK_PAGINATION_PAGE_FETCH_H_
#define KIV_SDK_PAGINATION_PAGE_FETCH_H_

#include <memory>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>
#include <kiv/sdk/pagination/page_kinds.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::pagination {

// One page request's outcome. `document` is null when there is no page: the body was the JSON
// literal null, or an option of the caller sent it to another target.
struct PageReply {
  std::shared_ptr<const json::Document> document;
  std::shared_ptr<const RequestConfig> config;  // the request as sent, for the next page
  std::shared_ptr<Reply> reply;                 // the final HTTP reply; its body has been read
};

// Collects one page reply. Place ResponseInto() among a call's options and Target() as its body
// target, execute the call, then Finish(). The holder must stay where it is until Finish.
class PageReplyHolder {
 public:
  PageReplyHolder() = default;
  PageReplyHolder(const PageReplyHolder&) = delete;
  PageReplyHolder& operator=(const PageReplyHolder&) = delete;

  // Keeps a JSON body, exactly its value without the white space around it; refuses a body
  // that is not one well-formed JSON value.
  DecodeTarget Target();
  RequestOption ResponseInto();
  // The reply of the executed `config`. The stored configuration no longer points at this
  // holder, so it stays safe to keep after the holder is gone.
  PageReply Finish(RequestConfig config);

 private:
  std::shared_ptr<const json::Document> document_;
  std::shared_ptr<Reply> reply_;
};

// The first page of a list: GET `path` with `params`, the reply captured ahead of `options`.
// Fails as the request fails, unchanged.
base::Result<PageReply> FetchFirstPage(const base::Context& context, std::string_view path,
                                       const RequestParams& params, const RequestOptions& options);

// The request of `previous` sent again on its own context with `query` set (every earlier value
// of that key replaced). Fails with the request's error, unchanged.
base::Result<PageReply> FetchNextPage(const RequestConfig& previous, const PageQuery& query);

// The query of the request `config` sends; empty without a configuration.
http::Values RequestQuery(const RequestConfig* config);

}  // namespace kiv::sdk::pagination

#endif  // KIV_SDK_PAGINATION_PAGE_FETCH_H_
