// A stream element that keeps each value's JSON text as it came, for callers that print events
// or lines without decoding them.
#ifndef KIV_SDK_RAW_JSON_H_
#define KIV_SDK_RAW_JSON_H_

#include <string>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/json/scanner.h>

namespace kiv::sdk {

struct RawJSON {
  std::string raw;

  // Refuses text that is not exactly one JSON value.
  base::Status UnmarshalJSON(std::string data) {
    KIV_RETURN_IF_ERROR(json::Validate(data));
    raw = std::move(data);
    return {};
  }
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_RAW_JSON_H_
