/*
 * Builds one HTTP request from an operation row, path identifiers and a parameter record, and runs
 * it. ParamsCallOf reads the record into a Call, OperationPath fills the path template and
 * OperationOptions lists the request options; Invoke and InvokePage hand the results to the
 * request builder, while InvokeDocument and InvokeRaw go through Invoke. The overloads that take
 * loose parts make a temporary Call with MakeCall and delegate. Some options keep a reference to
 * the row, so the row must outlive the option lists made from it.
 */
#include "kiv/sdk/invoke.h"

#include <kiv/base/ascii.h>
#include <kiv/http/headers.h>
#include <kiv/sdk/execute.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/tracing.h>
#include <kiv/telemetry/attribute.h>

namespace kiv::sdk {
namespace {

constexpr std::string_view kBetaHeader = "quorvelid-beta";

std::string_view VerbName(api::Verb verb) {
  switch (verb) {
    case api::Verb::kGet:
      return "GET";
    case api::Verb::kPost:
      return "POST";
    case api::Verb::kPut:
      return "PUT";
    case api::Verb::kPatch:
      return "PATCH";
    case api::Verb::kDelete:
      return "DELETE";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn of a verb without a case.
  return "GET";
}

// Captures the row by reference and copies its texts only when the option runs. The two parameter
// lists are assigned, not appended, so running it again leaves no duplicates.
RequestOption WithSpan(const api::OpSpec& op) {
  return RequestOption::FromFunc([&op](RequestConfig& c) -> base::Status {
    c.open_telemetry.span_name = std::string(op.span_name);
    c.open_telemetry.span_route = std::string(op.span_route);
    c.open_telemetry.span_query_params.assign(op.query_keys.begin(), op.query_keys.end());
    c.open_telemetry.span_content_query_params.assign(op.content_query_keys.begin(),
                                                      op.content_query_keys.end());
    return {};
  });
}

RequestOption WithSpanAttribute(std::string key, std::string value) {
  return RequestOption::FromFunc(
      [key = std::move(key), value = std::move(value)](RequestConfig& c) -> base::Status {
        c.open_telemetry.attributes.emplace_back(key, value);
        return {};
      });
}

// The Call of a generated method's parts.
Call MakeCall(PathIDs ids, ParamsRef params, RequestOptions&& call_options) {
  // The identifiers arrive as views; the Call needs strings of its own.
  std::vector<std::string> owned(ids.begin(), ids.end());
  // `access` is read only when there is a record, so a ParamsRef that has a record must carry its
  // access table too.
  if (params.record != nullptr) {
    return ParamsCallOf(std::move(owned), params.record, *params.access, std::move(call_options),
                        params.json_body);
  }
  Call call;
  call.ids = std::move(owned);
  call.options = std::move(call_options);
  return call;
}

}  // namespace

Call ParamsCallOf(std::vector<std::string> ids, const void* params, const ParamsAccess& access,
                  RequestOptions options, bool json_body) {
  Call call;
  call.ids = std::move(ids);
  call.options = std::move(options);
  // A required date left unset fails when the request is built, before anything is sent.
  if (base::Status required = access.check_required(params); !required) {
    // A Call has no status of its own, so the error travels as the result of its query. The early
    // return leaves body and headers unset.
    call.params.query = [error = required.error()]() -> base::Result<http::Values> {
      return std::unexpected(error);
    };
    return call;
  }
  std::vector<std::pair<std::string, std::string>> query;
  access.append_query(params, &query);
  if (!query.empty()) {
    call.params.query = [query = std::move(query)]() -> base::Result<http::Values> {
      http::Values values;
      for (const auto& [key, value] : query) values.Add(key, value);
      return values;
    };
  }
  if (json_body) {
    // Encoded now, as the record may be gone when the request is built; shared, so that each
    // copy of the call copies no body. A failure to encode shows when the request is built.
    auto encoded = std::make_shared<base::Result<std::string>>();
    std::string out;
    // Encoding goes to a local string first, so a failure partway leaves the error alone and no
    // partial body.
    if (base::Status s = access.append_json(params, &out); !s) {
      *encoded = std::unexpected(s.error());
    } else {
      *encoded = std::move(out);
    }
    call.params.json = [encoded = std::shared_ptr<const base::Result<std::string>>(
                            std::move(encoded))]() { return *encoded; };
  }
  // Beta tags are still among these headers; OperationOptions separates them by name.
  access.append_headers(params, &call.headers);
  return call;
}

Call MultipartCallOf(Call call, std::shared_ptr<const void> params,
                     base::Result<MultipartForm> (*marshal)(const void* params)) {
  // The closure shares ownership of the record, so it stays alive for as long as any copy of the
  // call does. Query and headers already in the call are kept.
  call.params.multipart = [params = std::move(params), marshal]() { return marshal(params.get()); };
  return call;
}

base::Result<std::string> OperationPath(const api::OpSpec& op, std::span<const std::string> ids) {
  // All required identifiers are checked before any text is built, so the error names the first
  // one that is absent or empty, in row order.
  for (size_t i = 0; i < op.path_params.size(); ++i) {
    if (i >= ids.size() || ids[i].empty()) {
      return base::Fail("missing required " + std::string(op.path_params[i]) + " parameter");
    }
  }
  std::string path;
  std::string_view rest = op.path;
  size_t next = 0;
  // Placeholders are filled by position; the name between the braces is not read. With the path
  // "/a/{x}/b/{y}" and identifiers "p" and "q", the first round appends "/a/" and "p", the second
  // "/b/" and "q", giving "/a/p/b/q".
  while (true) {
    size_t open = rest.find('{');
    if (open == std::string_view::npos) break;
    size_t close = rest.find('}', open);
    // An opening brace that is never closed is plain text, copied with the rest below.
    if (close == std::string_view::npos) break;
    path.append(rest.substr(0, open));
    if (next < ids.size()) path += EscapePathSegment(ids[next++]);
    rest.remove_prefix(close + 1);
  }
  path.append(rest);
  return path;
}

RequestOption WithBetaMerge(std::vector<std::string> tags) {
  return RequestOption::FromFunc([tags = std::move(tags)](RequestConfig& c) -> base::Status {
    std::string merged;
    for (const std::string& tag : tags) {
      if (!merged.empty()) merged += ',';
      merged += tag;
    }
    // Runs when the option is applied, so it sees the values set by then. Tags "a" and "b" over an
    // existing "c" give "a,b,c"; repeated tags are not removed. The values are copied into
    // `merged` before Set replaces them.
    for (std::string_view existing : c.request.headers.Values(kBetaHeader)) {
      if (!merged.empty()) merged += ',';
      merged += existing;
    }
    c.request.headers.Set(http::CanonicalHeaderKey(kBetaHeader), merged);
    return {};
  });
}

std::optional<std::pair<std::string, std::string>> CreatedIDAttribute(std::string_view key,
                                                                      std::string_view body,
                                                                      std::string_view member) {
  json::Document reply = json::Document::Parse(std::string(body));
  json::View id = reply.root().Get(member.empty() ? std::string_view("id") : member);
  if (!id.IsString()) return std::nullopt;
  std::string text = id.String();
  if (text.empty()) return std::nullopt;
  return std::pair<std::string, std::string>(std::string(key), std::move(text));
}

RequestOption WithSpanCreatedID(std::string key, std::string member) {
  return RequestOption::FromFunc(
      [key = std::move(key), member = std::move(member)](RequestConfig& c) -> base::Status {
        // The hook gets copies of key and member, as it outlives this run of the option, which may
        // itself run again.
        c.open_telemetry.created_id_hook = [key, member](std::string_view body) {
          return CreatedIDAttribute(key, body, member);
        };
        return {};
      });
}

// The span attributes that an operation reads from its params' own body, as the call encoded
// them when it was made: a caller option that puts another body in place, or a later change
// to the record, changes nothing here.
RequestOption WithSpanBodyAttribute(const api::OpSpec& op, const Call& call) {
  // Copying the body function keeps the encoded body shared, so this option does not depend on
  // `call` staying alive.
  return WithSpanRequestAttributes([&op, body = call.params.json]() -> telemetry::Attributes {
    telemetry::Attributes out;
    if (!body) return out;
    base::Result<std::string> encoded = body();
    // No attributes come from a body that failed to encode; that error is left to the building of
    // the request.
    if (!encoded) return out;
    // `encoded` is this closure's own copy of the result, so moving the text out leaves the shared
    // body whole.
    json::Document params = json::Document::Parse(std::move(*encoded));
    for (const api::SpanBodyAttribute& attribute : op.request_attributes) {
      // The paths are alternatives in order of preference: the first that leads to a non-empty
      // string gives the attribute, and the others are skipped.
      for (std::string_view path : attribute.paths) {
        json::View value = params.root();
        // Walks a dotted path one member at a time. For "a.b" the first round gets "a" and trims
        // the path to "b"; the second finds no dot, gets "b" and stops. `path` is a copy, so the
        // row keeps its text.
        while (true) {
          size_t dot = path.find('.');
          value = value.Get(path.substr(0, dot));
          if (dot == std::string_view::npos) break;
          path.remove_prefix(dot + 1);
        }
        if (!value.IsString() || value.String().empty()) continue;
        out.push_back(telemetry::StringAttr(std::string(attribute.key), value.String()));
        break;
      }
    }
    return out;
  });
}

RequestOptions OperationOptions(const api::OpSpec& op, const RequestOptions& service,
                                const Call& call, std::optional<RequestOption> front) {
  RequestOptions out;
  // Only a size hint: span attributes are not counted, and the list grows if it must.
  out.reserve(service.size() + call.options.size() + call.headers.size() + 8);
  if (front) out.push_back(std::move(*front));
  if (!op.default_beta.empty()) {
    out.push_back(option::WithHeader(std::string(kBetaHeader), std::string(op.default_beta)));
  }
  if (!op.accept.empty()) out.push_back(option::WithHeader("Accept", std::string(op.accept)));
  out.insert(out.end(), service.begin(), service.end());
  if (!op.request_attributes.empty()) out.push_back(WithSpanBodyAttribute(op, call));
  out.insert(out.end(), call.options.begin(), call.options.end());
  std::vector<std::string> tags;
  for (const auto& [name, value] : call.headers) {
    // Header names are compared without regard to letter case, so any spelling of the beta header
    // counts as a tag.
    if (base::EqualFold(name, kBetaHeader)) tags.push_back(value);
  }
  if (op.beta && !tags.empty()) out.push_back(WithBetaMerge(std::move(tags)));
  for (const auto& [name, value] : call.headers) {
    if (!base::EqualFold(name, kBetaHeader)) out.push_back(option::WithHeader(name, value));
  }
  // Tested before `beta`, so a row with both flags gets one qualifier option, which already holds
  // beta=true.
  if (op.bedrock) {
    out.push_back(WithQualifiers({{"beta", "true"}, {"bedrock", "true"}}));
  } else if (op.beta) {
    out.push_back(WithQualifiers({{"beta", "true"}}));
  }
  if (op.conservative_retries) out.push_back(WithConservativeRetries());
  out.push_back(WithSpan(op));
  // Attribute i takes identifier i, and the shorter list ends the loop: two attributes with one
  // identifier yield one attribute.
  for (size_t i = 0; i < op.span_attributes.size() && i < call.ids.size(); ++i) {
    out.push_back(WithSpanAttribute(std::string(op.span_attributes[i]), call.ids[i]));
  }
  if (!op.created_id_key.empty()) {
    out.push_back(
        WithSpanCreatedID(std::string(op.created_id_key), std::string(op.created_id_member)));
  }
  return out;
}

base::Status Invoke(const base::Context& context, const api::OpSpec& op,
                    const RequestOptions& service, const Call& call, DecodeTarget target) {
  // A bad identifier returns here, before the options are built.
  KIV_ASSIGN_OR_RETURN(std::string path, OperationPath(op, call.ids));
  return ExecuteNewRequest(context, VerbName(op.verb), path, call.params, std::move(target),
                           OperationOptions(op, service, call));
}

base::Result<std::shared_ptr<const json::Document>> InvokeDocument(const base::Context& context,
                                                                   const api::OpSpec& op,
                                                                   const RequestOptions& service,
                                                                   const Call& call) {
  // A record comes only from a JSON reply that parses: an empty or malformed body, or one of
  // another content type, is the call's error rather than a record of nothing.
  std::optional<json::Document> reply;
  // The decoder writes to the local `reply` by reference, so it may run only while this function
  // is active.
  KIV_RETURN_IF_ERROR(Invoke(
      context, op, service, call, DecodeTarget::Json([&reply](std::string body) -> base::Status {
        KIV_ASSIGN_OR_RETURN(json::Document parsed, json::Document::ParseValid(std::move(body)));
        reply.emplace(std::move(parsed));
        return {};
      })));
  if (!reply) reply.emplace(json::Document::Parse(""));  // a caller's option took the body
  return std::make_shared<const json::Document>(std::move(*reply));
}

base::Result<pagination::PageReply> InvokePage(const base::Context& context, const api::OpSpec& op,
                                               const RequestOptions& service, const Call& call) {
  KIV_ASSIGN_OR_RETURN(std::string path, OperationPath(op, call.ids));
  // One holder takes both the decoded body and the response; its capture option goes in front of
  // the list.
  pagination::PageReplyHolder holder;
  KIV_ASSIGN_OR_RETURN(
      RequestConfig config,
      NewRequestConfig(context, VerbName(op.verb), path, call.params, holder.Target(),
                       OperationOptions(op, service, call, holder.ResponseInto())));
  // The config is built and executed in separate steps, unlike in Invoke, because Finish needs it
  // afterwards to return it with the page.
  KIV_RETURN_IF_ERROR(Execute(config));
  return holder.Finish(std::move(config));
}

base::Status Invoke(const base::Context& context, const api::OpSpec& op,
                    const RequestOptions& service, PathIDs ids, ParamsRef params,
                    RequestOptions&& call_options, DecodeTarget&& target) {
  // The temporary Call lives until the end of this full expression, so the reference that Invoke
  // takes stays valid throughout the request.
  return Invoke(context, op, service, MakeCall(ids, params, std::move(call_options)),
                std::move(target));
}

base::Result<pagination::PageReply> InvokePage(const base::Context& context, const api::OpSpec& op,
                                               const RequestOptions& service, PathIDs ids,
                                               ParamsRef params, RequestOptions&& call_options) {
  return InvokePage(context, op, service, MakeCall(ids, params, std::move(call_options)));
}

base::Result<std::shared_ptr<const json::Document>> InvokeDocument(const base::Context& context,
                                                                   const api::OpSpec& op,
                                                                   const RequestOptions& service,
                                                                   PathIDs ids, ParamsRef params,
                                                                   RequestOptions&& call_options) {
  return InvokeDocument(context, op, service, MakeCall(ids, params, std::move(call_options)));
}

RawReply InvokeRaw(const base::Context& context, const api::OpSpec& op,
                   const RequestOptions& service, PathIDs ids, ParamsRef params,
                   RequestOptions&& call_options) {
  RawReply out;
  // Status and reply are returned side by side, so a stream can be made from both even on failure.
  // Check the status before using the reply, which may be null.
  out.status = Invoke(context, op, service, MakeCall(ids, params, std::move(call_options)),
                      DecodeTarget::Raw(&out.reply));
  return out;
}

}  // namespace kiv::sdk
