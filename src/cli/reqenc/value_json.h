// Request values as JSON text for the JSON-driven encoders. Unlike the body's JSON, nothing is
// refused: a number that JSON cannot hold (an infinity, NaN) becomes the text Go's number
// formatting gives it, which is what the query and form encoders send for it.
#ifndef KIV_CLI_REQENC_VALUE_JSON_H_
#define KIV_CLI_REQENC_VALUE_JSON_H_

#include <string>

#include <kiv/json/value.h>

namespace kiv::reqenc {

// Appends a scalar (none and null as null); containers are the caller's.
void AppendScalarJson(std::string& out, const json::Value& value);

std::string ValueToJson(const json::Value& value);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_VALUE_JSON_H_
