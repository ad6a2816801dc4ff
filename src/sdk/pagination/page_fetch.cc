#include "sdk/pagination/page_fetch.h"

#include <utility>

#include "json/scanner.h"
#include "sdk/execute.h"
#include "sdk/options.h"

namespace sdk::pagination {
namespace {

// Trims in place: a page can be tens of megabytes, and a copy costs as much as the indexing.
void TrimJSONSpace(std::string& text) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(text.find_last_not_of(kSpace) + 1);
  text.erase(0, first);
}

base::Result<PageReply> Send(RequestConfig config, PageReplyHolder& holder) {
  if (auto s = Execute(config); !s) return std::unexpected(s.error());
  return holder.Finish(std::move(config));
}

}  // namespace

DecodeTarget PageReplyHolder::Target() {
  return DecodeTarget::Json([this](std::string body) -> base::Status {
    if (auto s = json::Validate(body); !s) return s;
    TrimJSONSpace(body);
    if (body == "null") {
      document_.reset();
      return {};
    }
    document_ = std::make_shared<const json::Document>(json::Document::Parse(std::move(body)));
    return {};
  });
}

RequestOption PageReplyHolder::ResponseInto() { return option::WithResponseInto(&reply_); }

PageReply PageReplyHolder::Finish(RequestConfig config) {
  config.response_into = nullptr;
  config.response_body_into = DecodeTarget();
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
  base::Result<RequestConfig> config =
      NewRequestConfig(context, "GET", path, params, holder.Target(), all);
  if (!config) return std::unexpected(config.error());
  return Send(std::move(*config), holder);
}

base::Result<PageReply> FetchNextPage(const RequestConfig& previous, const PageQuery& query) {
  std::optional<RequestConfig> clone = previous.Clone(previous.context);
  if (!clone) {
    return base::Fail(
        "pagination: the request of this page cannot be sent again: its body "
        "cannot be produced a second time");
  }
  if (auto s = clone->Apply({option::WithQuery(query.key, query.value)}); !s) {
    return std::unexpected(s.error());
  }
  PageReplyHolder holder;
  if (auto s = clone->Apply({holder.ResponseInto()}); !s) return std::unexpected(s.error());
  clone->response_body_into = holder.Target();
  return Send(std::move(*clone), holder);
}

http::Values RequestQuery(const RequestConfig* config) {
  if (config == nullptr) return {};
  std::string_view url = config->request.url;
  url = url.substr(0, url.find('#'));
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {};
  return http::ParseQuery(url.substr(q + 1)).values;
}

}  // namespace sdk::pagination
