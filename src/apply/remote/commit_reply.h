// Reading the commit of a ref out of the code host's reply: the first JSON value of the body,
// which must be an object, and its member "sha".
#ifndef KIV_APPLY_REMOTE_COMMIT_REPLY_H_
#define KIV_APPLY_REMOTE_COMMIT_REPLY_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::apply::remote {

// The "sha" member of the first JSON value in `body` ("" when it is missing or null). Text after
// that value is not read; a body that ends inside it fails with "unexpected EOF".
base::Result<std::string> DecodeCommitSHA(std::string_view body);

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_COMMIT_REPLY_H_
