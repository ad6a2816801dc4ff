/*
 * Sends the request for a first page or for the one after it and packs the outcome as a PageReply.
 * Both ways, a local PageReplyHolder lends the request pointers to itself, Send executes it, and
 * Finish moves the results out and clears those pointers from the configuration that is kept.
 * FetchNextPage clones that kept configuration, so it attaches a new holder each time.
 */
#include "kiv/sdk/pagination/page_fetch.h"

#include <utility>

#include <kiv/json/document.h>
#include <kiv/sdk/execute.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::pagination {
namespace {

base::Result<PageReply> Send(RequestConfig config, PageReplyHolder& holder) {
  KIV_RETURN_IF_ERROR(Execute(config));
  return holder.Finish(std::move(config));
}

}  // namespace

DecodeTarget PageReplyHolder::Target() {
  return DecodeTarget::Json([this](std::string body) -> base::Status {
    // A page is the largest thing a list holds: its body is checked and indexed in one pass,
    // and trimmed in place rather than copied.
    KIV_ASSIGN_OR_RETURN(json::Document doc, json::Document::ParseValid(std::move(body), true));
    // Relies on the parse having trimmed the body: null followed by a line break still compares
    // equal. The reset leaves no document, which FromReply turns into no page.
    if (doc.bytes() == "null") {
      document_.reset();
      return {};
    }
    document_ = std::make_shared<const json::Document>(std::move(doc));
    return {};
  });
}

RequestOption PageReplyHolder::ResponseInto() { return option::WithResponseInto(&reply_); }

PageReply PageReplyHolder::Finish(RequestConfig config) {
  config.response_into = nullptr;
  config.SetResponseBodyInto(DecodeTarget());
  PageReply out;
  out.document = std::move(document_);
  out.config = std::make_shared<const RequestConfig>(std::move(config));
  out.reply = std::move(reply_);
  return out;
}

base::Result<PageReply> FetchFirstPage(const base::Context& context, std::string_view path,
                                       const RequestParams& params, const RequestOptions& options) {
  PageReplyHolder holder;
  RequestOptions all;
  all.reserve(options.size() + 1);
  all.push_back(holder.ResponseInto());
  all.insert(all.end(), options.begin(), options.end());
  KIV_ASSIGN_OR_RETURN(RequestConfig config,
                       NewRequestConfig(context, "GET", path, params, holder.Target(), all));
  return Send(std::move(config), holder);
}

base::Result<PageReply> FetchNextPage(const RequestConfig& previous, const PageQuery& query) {
  std::optional<RequestConfig> clone = previous.Clone(previous.context);
  if (!clone) {
    return base::Fail(
        "pagination: the request of this page cannot be sent again: its body "
        "cannot be produced a second time");
  }
  // The query is changed on the clone alone, so a page sharing the previous configuration still
  // reports the request that produced it, as RepeatsItsRequest needs.
  KIV_RETURN_IF_ERROR(clone->Apply({option::WithQuery(query.key, query.value)}));
  PageReplyHolder holder;
  KIV_RETURN_IF_ERROR(clone->Apply({holder.ResponseInto()}));
  clone->SetResponseBodyInto(holder.Target());
  return Send(std::move(*clone), holder);
}

http::Values RequestQuery(const RequestConfig* config) {
  if (config == nullptr) return {};
  std::string_view url = config->request.url;
  // The fragment is cut first, so that a question mark inside it is not taken for the start of the
  // query: /items?limit=2#a?b gives limit=2. Without a # the whole URL stays.
  url = url.substr(0, url.find('#'));
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  return http::ParseQuery(url.substr(q + 1)).values;
}

}  // namespace kiv::sdk::pagination
