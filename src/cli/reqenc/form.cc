/*
 * Turns a body whose file references are already uploads into multipart bytes, and those into the
 * request option that sends them. EncodeFormBody owns its writer from creation to Close, while
 * WriteForm only adds parts, so a caller with its own writer can go on adding to it. Files left on
 * disk travel beside the bytes as offsets and descriptors, which FormBodyOption hands to a spliced
 * body.
 */
#include "cli/reqenc/form.h"

#include <utility>
#include <vector>

#include <kiv/http/spliced_body.h>
#include <kiv/sdk/options.h>

namespace kiv::reqenc {

base::Status WriteForm(const UploadBody& body, json::MultipartWriter& writer) {
  json::FormSettings settings{.nested = json::NestedFormat::kDots,
                              .array = json::FormArrayFormat::kBrackets,
                              .null_text = "",
                              .default_filename = "anonymous_file",
                              .files = &body.files};
  return json::EncodeForm(body.doc.root(), settings, writer);
}

base::Result<json::MultipartBody> EncodeFormBody(const UploadBody& body) {
  KIV_ASSIGN_OR_RETURN(auto writer, json::MultipartWriter::New());
  KIV_RETURN_IF_ERROR(WriteForm(body, writer));
  KIV_RETURN_IF_ERROR(writer.Close());
  // Taken after Close, so that the body already ends with the closing boundary.
  return json::MultipartBody{writer.TakeBody(), writer.FormDataContentType(),
                             writer.TakeDiskFiles()};
}

sdk::RequestOption FormBodyOption(json::MultipartBody form) {
  if (form.disk_files.empty()) {
    return sdk::option::WithRequestBody(std::move(form.content_type), std::move(form.body));
  }
  std::vector<http::SplicedFile> files;
  files.reserve(form.disk_files.size());
  for (json::PlacedFile& placed : form.disk_files) {
    // Moving the descriptor hands on its ownership, which keeps the file open once `form` is gone.
    files.push_back(http::SplicedFile{placed.offset, std::move(placed.file.fd), placed.file.size,
                                      std::move(placed.file.path)});
  }
  return sdk::option::WithRequestBody(std::move(form.content_type),
                                      http::NewSplicedBody(std::move(form.body), std::move(files)));
}

}  // namespace kiv::reqenc
