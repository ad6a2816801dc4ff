// Edits of an object's members on its raw text, without decoding and re-encoding it: the
// edited member changes and every other byte stays as it was (spacing, key order, number
// spellings, unknown members). Used for overrides, extra fields and flags such as "stream".
//
// Duplicate keys: a reader of this system keeps the last member of a key, so SetMember writes
// the new value in place of the last one and removes the earlier ones, leaving exactly one
// member that every reader agrees on. DeleteMember removes every member of the key.
#ifndef KIV_JSON_EDITOR_H_
#define KIV_JSON_EDITOR_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::json {

// Sets member `key` of the object `object_text` to `value_json`, which must be one valid JSON
// value and is inserted as written. A present member's value is replaced where it stands; an
// absent one is appended after the last member. Fails when `object_text` is not a valid JSON
// object or `value_json` not a valid JSON value.
base::Result<std::string> SetMember(std::string_view object_text, std::string_view key,
                                    std::string_view value_json);

// Removes every member `key` together with its separating comma; text without it is returned
// unchanged.
base::Result<std::string> DeleteMember(std::string_view object_text, std::string_view key);

// Sets the member reached by `dotted_path` ("a.b.c": keys of nested objects; a backslash makes
// the next character part of the key, so "a\.b" is the one key "a.b"). Missing objects on the
// way, and null ones, are created; any other value on the way is an error, so nothing is lost.
base::Result<std::string> SetPath(std::string_view object_text, std::string_view dotted_path,
                                  std::string_view value_json);

}  // namespace kiv::json

#endif  // KIV_JSON_EDITOR_H_
