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

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/op_spec.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/url.h>
#include <kiv/json/document.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/pagination/auto_pager.h>
#include <kiv/sdk/pagination/page.h>
#include <kiv/sdk/pagination/page_fetch.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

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

// What a call reads of a parameter record, reached without naming its type, so that the
// request is built by one function whatever the record.
struct ParamsAccess {
  base::Status (*check_required)(const void* params);
  void (*append_query)(const void* params, std::vector<std::pair<std::string, std::string>>* out);
  void (*append_headers)(const void* params, std::vector<std::pair<std::string, std::string>>* out);
  base::Status (*append_json)(const void* params, std::string* out);
};

template <class Params>
inline constexpr ParamsAccess kParamsAccess = {
    [](const void* p) { return static_cast<const Params*>(p)->CheckRequired(); },
    [](const void* p, std::vector<std::pair<std::string, std::string>>* out) {
      static_cast<const Params*>(p)->AppendQuery(out);
    },
    [](const void* p, std::vector<std::pair<std::string, std::string>>* out) {
      static_cast<const Params*>(p)->AppendHeaders(out);
    },
    [](const void* p, std::string* out) { return static_cast<const Params*>(p)->AppendJSON(out); },
};

// ParamsCall over a record reached through `access`. The record is read before this returns
// (its body encoded once, shared by the copies of the call), so the call may outlive it.
Call ParamsCallOf(std::vector<std::string> ids, const void* params, const ParamsAccess& access,
                  RequestOptions options, bool json_body);

// A call from a generated parameter record: its query members, its header members and, when
// `json_body`, its JSON encoding as the body.
template <class Params>
Call ParamsCall(std::vector<std::string> ids, const Params& params, RequestOptions options,
                bool json_body) {
  return ParamsCallOf(std::move(ids), &params, kParamsAccess<Params>, std::move(options),
                      json_body);
}

// Sends `call` with the multipart form `marshal` makes of `params` in place of a JSON body. The
// form is made when the request is built, from the call's own copy of the record.
Call MultipartCallOf(Call call, std::shared_ptr<const void> params,
                     base::Result<MultipartForm> (*marshal)(const void* params));

// An upload record's call: the form is built once, before the first attempt.
template <class Params>
Call MultipartCall(Call call, const Params& params) {
  return MultipartCallOf(
      std::move(call), std::make_shared<const Params>(params),
      [](const void* p) -> base::Result<MultipartForm> {
        auto form = static_cast<const Params*>(p)->MarshalMultipart();
        if (!form) return std::unexpected(form.error());
        return MultipartForm{std::move(form->body), std::move(form->content_type)};
      });
}

// A generated method's parameter record, reached without naming its type; none (the default)
// for an operation without one.
struct ParamsRef {
  const void* record = nullptr;
  const ParamsAccess* access = nullptr;
  bool json_body = false;
};

template <class Params>
ParamsRef RefParams(const Params& params, bool json_body) {
  return ParamsRef{&params, &kParamsAccess<Params>, json_body};
}

// A generated method's path identifiers, parent first.
using PathIDs = std::initializer_list<std::string_view>;

// The row's path with each identifier escaped as one segment; "missing required <name>
// parameter" for the first empty identifier.
base::Result<std::string> OperationPath(const api::OpSpec& op, std::span<const std::string> ids);

// Sets "quorvelid-beta" to one value: `tags`, then every value already present, joined by ",".
RequestOption WithBetaMerge(std::vector<std::string> tags);

// The span attribute `key` with the created object's identifier: the text under `member` ("id"
// when empty) at the top of the reply. None when the body is not an object or that member is
// missing, not a text or empty.
std::optional<std::pair<std::string, std::string>> CreatedIDAttribute(std::string_view key,
                                                                      std::string_view body,
                                                                      std::string_view member = {});

// Installs the created-id hook of a creating operation (api::OpSpec::created_id_key, read from
// api::OpSpec::created_id_member).
RequestOption WithSpanCreatedID(std::string key, std::string member = {});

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

// The calls of the generated methods: each makes the Call of its parts, sends it and lets it
// go, so that a method holds no Call of its own. As the forms above over that Call.
base::Status Invoke(const base::Context& context, const api::OpSpec& op,
                    const RequestOptions& service, PathIDs ids, ParamsRef params,
                    RequestOptions&& call_options, DecodeTarget&& target);
base::Result<pagination::PageReply> InvokePage(const base::Context& context, const api::OpSpec& op,
                                               const RequestOptions& service, PathIDs ids,
                                               ParamsRef params, RequestOptions&& call_options);
base::Result<std::shared_ptr<const json::Document>> InvokeDocument(const base::Context& context,
                                                                   const api::OpSpec& op,
                                                                   const RequestOptions& service,
                                                                   PathIDs ids, ParamsRef params,
                                                                   RequestOptions&& call_options);

// A streaming operation's reply, unread, and the failure of its call.
struct RawReply {
  std::shared_ptr<Reply> reply;
  base::Status status;
};
RawReply InvokeRaw(const base::Context& context, const api::OpSpec& op,
                   const RequestOptions& service, PathIDs ids, ParamsRef params,
                   RequestOptions&& call_options);

// The first page of a page operation's reply.
template <class PageT>
base::Result<std::optional<PageT>> ListOf(base::Result<pagination::PageReply>&& reply) {
  // Built in place and returned by one name, so that the page is never moved.
  base::Result<std::optional<PageT>> out;
  if (!reply) {
    out = std::unexpected(std::move(reply.error()));
  } else if (reply->document) {
    PageT& page = out->emplace(std::move(reply->document));
    page.SetPageConfig(std::move(reply->config), std::move(reply->reply));
  }
  return out;
}

template <class PageT>
base::Result<std::optional<PageT>> InvokeList(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Call& call) {
  return ListOf<PageT>(InvokePage(context, op, service, call));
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

// A record operation's reply, parsed; a caller's option that takes the body leaves it empty.
base::Result<std::shared_ptr<const json::Document>> InvokeDocument(const base::Context& context,
                                                                   const api::OpSpec& op,
                                                                   const RequestOptions& service,
                                                                   const Call& call);

// The record of a record operation's reply.
template <class T>
base::Result<Record<T>> RecordOf(base::Result<std::shared_ptr<const json::Document>>&& document) {
  if (!document) return std::unexpected(std::move(document.error()));
  return Record<T>(std::move(*document));
}

// A record operation's result. A caller's option that takes the body leaves the record empty.
template <class T>
base::Result<Record<T>> InvokeRecord(const base::Context& context, const api::OpSpec& op,
                                     const RequestOptions& service, const Call& call) {
  return RecordOf<T>(InvokeDocument(context, op, service, call));
}

}  // namespace kiv::sdk

#endif  // KIV_SDK_INVOKE_H_
