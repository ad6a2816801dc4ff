// The attributes of an API-call span that do not depend on one operation's code: the per-name
// tables, the reply headers, the server and URL attributes. Pure functions of their inputs.
#ifndef KIV_TELEMETRY_SPAN_TABLES_H_
#define KIV_TELEMETRY_SPAN_TABLES_H_

#include <span>
#include <string>
#include <string_view>

#include <kiv/http/headers.h>
#include <kiv/json/document.h>
#include <kiv/telemetry/attribute.h>

namespace kiv::telemetry {

// Start attributes of `span_name`: its constants, request-header attributes and stream flag.
Attributes SpanRequestAttributes(std::string_view span_name, const http::Headers& request_headers,
                                 bool stream);
// The reply-header ids.
Attributes ResponseHeaderAttributes(const http::Headers& reply_headers);
// The reply-body attributes of `span_name` from a parsed reply; none for a name without a table.
Attributes ResponseBodyAttributes(std::string_view span_name, json::View reply);
bool HasResponseTable(std::string_view span_name);

Attributes ServerAttributes(std::string_view base_url);
Attributes URLAttributes(std::string_view url, std::span<const std::string> query_names,
                         std::span<const std::string> content_query_names, bool content);
// The raw query reduced to the named parameters, parts kept as written and in order.
std::string DefinedQuery(std::string_view raw_query, std::span<const std::string> names);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_SPAN_TABLES_H_
