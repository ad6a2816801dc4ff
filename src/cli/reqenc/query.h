// The command line's query and header values: the request's query object goes out with
// bracket nesting and bracket lists, its header object with dotted nesting and comma-joined
// lists. A missing value is sent as its key with an empty value.
#ifndef KIV_CLI_REQENC_QUERY_H_
#define KIV_CLI_REQENC_QUERY_H_

#include <kiv/base/error.h>
#include <kiv/http/url.h>
#include <kiv/json/query.h>
#include <kiv/json/value.h>

namespace kiv::reqenc {

// Every pair of `object` under its key; a key's values keep the order they were produced in.
base::Result<http::Values> EncodeQueryValues(const json::Object& object, json::NestedFormat nested,
                                             json::ArrayFormat array);

// The header object's encoding (dots, commas).
inline base::Result<http::Values> EncodeHeaderValues(const json::Object& object) {
  return EncodeQueryValues(object, json::NestedFormat::kDots, json::ArrayFormat::kComma);
}

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_QUERY_H_
