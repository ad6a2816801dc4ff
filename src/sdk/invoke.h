// The one generic call of an API operation. An operation row (api/op_spec.h) says everything
// that tells one operation from another; Invoke turns the row, the path identifiers and the
// caller's options into one request, with the options in this fixed order:
//
//   the row's fixed headers (default beta tag, Accept), the service's options, the caller's
//   options, the merge of the caller's beta tags, the parameter record's headers, the
//   qualifier beta=true (beta rows), conservative retries, the span and its attributes, and
//   last, on creating rows, the hook that names the created object on the span.
//
// An empty path identifier fails before anything is sent, the parent tested first.
#ifndef KIV_SDK_INVOKE_H_
#define KIV_SDK_INVOKE_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/op_spec.h"
#include "base/context.h"
#include "base/error.h"
#include "http/url.h"
#include "json/document.h"
#include "sdk/owned.h"
#include "sdk/pagination/auto_pager.h"
#include "sdk/pagination/page.h"
#include "sdk/pagination/page_fetch.h"
#include "sdk/request_builder.h"
#include "sdk/request_config.h"
#include "sdk/request_option.h"

namespace kiv::sdk {

// What one call adds to its operation row.
struct Call {
  std::vector<std::string> ids;  // path identifiers, parent first
  RequestParams params;          // the parameter record's query and body
  // The parameter record's header members in member order. Values under "quorvelid-beta" are
  // the caller's beta tags: they are merged in front of every other beta value, not set.
  std::vector<std::pair<std::string, std::string>> headers;
  RequestOptions options;  // the caller's per-call options
};

// A call from a generated parameter record: its query members, its header members and, when
// `json_body`, its JSON encoding as the body.
template <class Params>
Call ParamsCall(std::vector<std::string> ids, const Params& params, RequestOptions options,
                bool json_body) {
  Call call;
  call.ids = std::move(ids);
  call.options = std::move(options);
  // A required date left unset fails when the request is built, before anything is sent.
  if (base::Status required = params.CheckRequired(); !required) {
    call.params.query = [error = required.error()]() -> base::Result<http::Values> {
      return std::unexpected(error);
    };
    return call;
  }
  std::vector<std::pair<std::string, std::string>> query;
  params.AppendQuery(&query);
  if (!query.empty()) {
    call.params.query = [query = std::move(query)]() -> base::Result<http::Values> {
      http::Values values;
      for (const auto& [key, value] : query) values.Add(key, value);
      return values;
    };
  }
  if (json_body) {
    // Shared, so that each copy of the call (and its std::function) copies no record.
    auto shared = std::make_shared<const Params>(params);
    call.params.json = [shared = std::move(shared)]() -> base::Result<std::string> {
      std::string out;
      KIV_RETURN_IF_ERROR(shared->AppendJSON(&out));
      return out;
    };
  }
  params.AppendHeaders(&call.headers);
  return call;
}

// The row's path with each identifier escaped as one segment; "missing required <name>
// parameter" for the first empty identifier.
base::Result<std::string> OperationPath(const api::OpSpec& op, std::span<const std::string> ids);

// Sets "quorvelid-beta" to one value: `tags`, then every value already present, joined by ",".
RequestOption WithBetaMerge(std::vector<std::string> tags);

// The span attribute `key` with the created object's identifier: the reply's top-level "id"
// text. None when the body is not an object or its "id" is missing, not a text or empty.
std::optional<std::pair<std::string, std::string>> CreatedIDAttribute(std::string_view key,
                                                                      std::string_view body);

// Installs the created-id hook of a creating operation (api::OpSpec::created_id_key).
RequestOption WithSpanCreatedID(std::string key);

// The option list of one call in the fixed order; `front` (a page's reply capture) goes first.
RequestOptions OperationOptions(const api::OpSpec& op, const RequestOptions& service,
                                const Call& call, std::optional<RequestOption> front = {});

// Sends the call; a successful reply's body goes to `target`.
base::Status Invoke(const base::Context& context, const api::OpSpec& op,
                    const RequestOptions& service, const Call& call, DecodeTarget target);

// The first page of a page operation, with the request that fetched it. No page when the reply
// was JSON null or a caller's option took the body.
base::Result<pagination::PageReply> InvokePage(const base::Context& context, const api::OpSpec& op,
                                               const RequestOptions& service, const Call& call);

template <class PageT>
base::Result<std::optional<PageT>> InvokeList(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Call& call) {
  KIV_ASSIGN_OR_RETURN(pagination::PageReply reply, InvokePage(context, op, service, call));
  return PageT::FromReply(std::move(reply));
}

// Every item of a page operation; the first page is fetched now.
template <class PageT>
pagination::AutoPager<PageT> InvokeListAutoPaging(const base::Context& context,
                                                  const api::OpSpec& op,
                                                  const RequestOptions& service, const Call& call) {
  return pagination::AutoPager<PageT>(InvokePage(context, op, service, call));
}

// A record result together with the parsed reply that holds its text.
template <class T>
using Record = Owned<T>;

// A record operation's result. A caller's option that takes the body leaves the record empty.
template <class T>
base::Result<Record<T>> InvokeRecord(const base::Context& context, const api::OpSpec& op,
                                     const RequestOptions& service, const Call& call) {
  std::string body;
  KIV_RETURN_IF_ERROR(Invoke(context, op, service, call, DecodeTarget::Bytes(&body)));
  return Record<T>(std::move(body));
}

}  // namespace kiv::sdk

#endif  // KIV_SDK_INVOKE_H_
