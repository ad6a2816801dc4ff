// Reading the members of the small JSON records of the credential code (profile files, token
// replies) the way the platform's JSON decoder does: keys match exactly or else without regard
// to case, a null leaves the field alone, and a value of the wrong kind is an error.
#ifndef KIV_SDK_AUTH_JSON_FIELDS_H_
#define KIV_SDK_AUTH_JSON_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

namespace kiv::sdk::auth {

// The error for a member `key` whose value is not of the kind `want` ("a string"):
// `json: "key": expected a string, got a number`.
base::Error KindError(json::View value, std::string_view key, std::string_view want);

// The member `key` of `object`, or a missing view.
json::View Member(json::View object, std::string_view key);

// Parses `text` as one strict JSON value that must be an object.
base::Result<json::Document> ParseObject(std::string_view text);

// Stores a string member into `out`; absent and null leave it unchanged.
base::Status ReadString(json::View object, std::string_view key, std::string& out);
// The same for an integer; `present` tells whether a number was stored.
base::Status ReadInt(json::View object, std::string_view key, std::optional<int64_t>& out);

// Appends `"key":"value"` (with a leading comma when `first` is false) to a JSON object text.
void AppendStringMember(std::string& out, bool& first, std::string_view key,
                        std::string_view value);
void AppendRawMember(std::string& out, bool& first, std::string_view key, std::string_view raw);

}  // namespace kiv::sdk::auth

#endif  // KIV_SDK_AUTH_JSON_FIELDS_H_
