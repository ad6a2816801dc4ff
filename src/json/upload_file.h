// A file to upload as one part of a multipart body, and what its part announces. A reader may
// have a name of its own (an opened file has its path); the File wrapper adds a file name and a
// content type that win over what the reader would announce.
#ifndef KIV_JSON_UPLOAD_FILE_H_
#define KIV_JSON_UPLOAD_FILE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/form.h>
#include <kiv/json/param_meta.h>

namespace kiv::json {

class UploadFile {
 public:
  // Gives the file's bytes in `out`, an empty buffer of the reader's own: assigning them and
  // appending them come to the same. Called each time a body is built, when the file's part is
  // written; the builder appends what `out` holds to the body then. A failure fails the body.
  using Reader = std::function<base::Status(std::string& out)>;

  UploadFile() = default;  // no reader: the member writes no part

  // The file at `path`, read whole when the body is built. Its part is named after the path's
  // last element and typed "application/octet-stream".
  static UploadFile Open(std::string path);
  // Bytes without a name of their own: an empty file name, "application/octet-stream".
  static UploadFile Bytes(std::string data);
  // Any reader; `name` plays the part of an opened file's path and may be empty.
  static UploadFile FromReader(Reader read, std::string name = "");

  bool IsZero() const { return state_ == nullptr; }
  // The file name of the part: the wrapper's, else the last element of the reader's name,
  // else empty.
  std::string Filename() const;
  // The content type of the part: the wrapper's, even when empty, else
  // "application/octet-stream".
  std::string ContentType() const;
  FormFile ToFormFile() const;

  std::string DebugString() const;
  // The same file: the same reader under the same announced names.
  friend bool operator==(const UploadFile&, const UploadFile&) = default;

 private:
  friend UploadFile File(UploadFile reader, std::string filename, std::string content_type);

  // Adds the file's bytes to the body itself, as FormFile::read does.
  using Appender = std::function<base::Status(std::string& body)>;
  // For the files of this class that hold or read their bytes whole anyway: they need no
  // buffer of their own.
  static UploadFile FromAppender(Appender append, std::string name);

  struct State {
    Appender append;
    std::string name;                         // the reader's own name
    std::optional<std::string> filename;      // set by the wrapper when not empty
    std::optional<std::string> content_type;  // set by the wrapper, empty included
  };
  std::shared_ptr<const State> state_;
};

// The wrapper: `reader` announced as `filename` (when not empty) with `content_type` (as given,
// even empty). It owns nothing more than the reader did.
UploadFile File(UploadFile reader, std::string filename, std::string content_type);

// One member of an upload record for MarshalMultipart; files without a reader are left
// out.
FormFileMember UploadMember(std::string key, const UploadFile& file);
FormFileMember UploadMember(std::string key, const std::vector<UploadFile>& files);

// The extra fields of a request record's slot as one JSON object ("{}" when it holds none),
// members that are to be removed left out.
std::string ExtraFieldsJSON(const ParamMeta& meta);

}  // namespace kiv::json

#endif  // KIV_JSON_UPLOAD_FILE_H_
