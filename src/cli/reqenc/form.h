// The command line's multipart bodies: the body object, after its file references became
// uploads, as form fields and file parts. Nested members are keyed "parent.member" and list
// elements "list[]"; a missing value is an empty field and an upload without a name of its
// own is "anonymous_file".
#ifndef KIV_CLI_REQENC_FORM_H_
#define KIV_CLI_REQENC_FORM_H_

#include <kiv/base/error.h>
#include <kiv/json/form.h>
#include <kiv/sdk/request_option.h>

#include "cli/reqenc/file_refs.h"

namespace kiv::reqenc {

// The closed body under a fresh random boundary, with its content type.
base::Result<json::MultipartBody> EncodeFormBody(const UploadBody& body);

// The same into a writer of the caller's, left open.
base::Status WriteForm(const UploadBody& body, json::MultipartWriter& writer);

// The request-body option that sends `form`: its bytes, with the files it left on disk read
// from there as each attempt is sent.
sdk::RequestOption FormBodyOption(json::MultipartBody form);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_FORM_H_
