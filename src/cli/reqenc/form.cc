#include "cli/reqenc/form.h"

namespace reqenc {

base::Status WriteForm(const UploadBody& body, json::MultipartWriter& writer) {
  json::FormSettings settings{.nested = json::NestedFormat::kDots,
                              .array = json::FormArrayFormat::kBrackets,
                              .null_text = "",
                              .default_filename = "anonymous_file",
                              .files = &body.files};
  return json::EncodeForm(body.doc.root(), settings, writer);
}

base::Result<json::MultipartBody> EncodeFormBody(const UploadBody& body) {
  auto writer = json::MultipartWriter::New();
  if (!writer) return base::Fail(writer.error());
  if (auto s = WriteForm(body, *writer); !s) return base::Fail(s.error());
  if (auto s = writer->Close(); !s) return base::Fail(s.error());
  return json::MultipartBody{writer->TakeBody(), writer->FormDataContentType()};
}

}  // namespace reqenc
