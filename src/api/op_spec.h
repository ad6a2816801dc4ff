// One row per API operation: everything that tells one operation's call from another's. The
// rows are generated from the API description: declared in api/ops.h, defined as constant data
// in api/ops.cc so that the includers of the services do not parse them; the SDK's one
// generic Invoke reads a row and applies the options in their fixed order (default beta tag,
// response capture for pages, service and caller options, beta merge, headers, qualifier,
// conservative retries, span, span attributes, created id).
#ifndef KIV_API_OP_SPEC_H_
#define KIV_API_OP_SPEC_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace kiv::api {

enum class Verb : uint8_t { kGet, kPost, kPut, kPatch, kDelete };

enum class ResultKind : uint8_t {
  kNone,       // no body is read
  kRecord,     // one JSON record
  kPage,       // one page of `page` kind; the item type is `result_type`
  kStream,     // server-sent events; only named events carry values
  kJsonLines,  // JSON lines
  kBinary,     // raw bytes (downloads)
};

enum class PageKind : uint8_t {
  kNone,
  kPage,
  kPageCursor,
  kBidirectionalPageCursor,
  kReportPageCursor
};

// A span attribute taken from the params record's own body when the span starts: the first of
// `paths` (dotted keys from the body's top) that holds a non-empty text gives its value; none
// of them, no attribute.
struct SpanBodyAttribute {
  std::string_view key;
  std::span<const std::string_view> paths;
};

struct OpSpec {
  std::string_view name;  // "BetaAgentService.New"
  Verb verb = Verb::kGet;
  // Relative to the base URL, without a leading slash; "{name}" stands for a path parameter,
  // which is escaped as one segment.
  std::string_view path;
  // Path parameters in the order they are checked, parent first; an empty one fails the call
  // with "missing required <name> parameter".
  std::span<const std::string_view> path_params;
  bool beta = false;              // qualifier "beta"="true" and the caller's beta tags merged
  bool bedrock = false;           // also the qualifier "bedrock"="true": the Bedrock route
  std::string_view default_beta;  // "quorvelid-beta" value set first, if any
  bool conservative_retries = false;
  std::string_view span_name;   // "quorvelid.agents.create"
  std::string_view span_route;  // "/v1/agents/{agent_id}"
  // One attribute key per path parameter, same order; the value is the unescaped identifier.
  std::span<const std::string_view> span_attributes;
  std::span<const std::string_view> query_keys;  // query keys the span may report
  std::string_view created_id_key;  // attribute of the created record's identifier, if any
  // The reply key that holds that identifier; empty for "id". A membership names its member.
  std::string_view created_id_member;
  ResultKind result = ResultKind::kRecord;
  std::string_view result_type;  // the record or page item type, for documentation and checks
  // The request record the call takes, for documentation and checks; empty when it takes none.
  std::string_view params;
  PageKind page = PageKind::kNone;
  std::string_view accept;  // an "Accept" header put in front (downloads)
  // Query keys whose values are user content: with capture off, a request carrying one keeps
  // its query out of the span.
  std::span<const std::string_view> content_query_keys;
  // Span attributes taken from the params record's own body when the span starts.
  std::span<const SpanBodyAttribute> request_attributes;
};

}  // namespace kiv::api

#endif  // KIV_API_OP_SPEC_H_
