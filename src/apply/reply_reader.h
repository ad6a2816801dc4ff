// A service reply's JSON to a value that holds its collections below the root packed (see
// json/packed_store.h), in memory of about the reply's size rather than a tree many times it. As
// json::ParseJSON reads it: numbers keep their literal text, null is no value.
#ifndef KIV_APPLY_REPLY_READER_H_
#define KIV_APPLY_REPLY_READER_H_

#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/value.h>

namespace kiv::apply {

// One JSON value, nothing after it. A reply that the packed road refuses (a key given twice, a
// string the scanner reads otherwise) is read as json::ParseJSON reads it: the last of a
// repeated key wins.
base::Result<json::Value> ReadReply(std::string_view json);

}  // namespace kiv::apply

#endif  // KIV_APPLY_REPLY_READER_H_
