// Multipart form bodies (multipart/form-data) from request values. As with the query encoder,
// the value arrives as JSON plus settings; files (which JSON cannot hold) stand in for chosen
// nodes of that JSON. Members are written in ascending byte order of their names, whatever
// order the JSON has, so the same value always gives the same parts.
#ifndef KIV_JSON_FORM_H_
#define KIV_JSON_FORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/query.h>

namespace kiv::json {

// A regular file whose bytes stay on disk until the body is sent, so that a large upload costs no
// memory and can be read again for a retry.
struct DiskFile {
  std::shared_ptr<const int> fd;  // the open file, closed with the last copy
  int64_t size = 0;               // its size when opened: the bytes its part holds
  std::string path;               // for errors
};

// A disk file's place in a body: its bytes belong at `offset` of the body's bytes.
struct PlacedFile {
  size_t offset = 0;
  DiskFile file;
};

// Writes the parts of one multipart body into memory. Names, file names and content types that
// hold a line break are refused: inside a part's header they would start headers that the
// value's author chose.
class MultipartWriter {
 public:
  // A writer under a fresh random boundary of 60 hex digits, read from /dev/urandom.
  static base::Result<MultipartWriter> New();
  explicit MultipartWriter(std::string boundary) : boundary_(std::move(boundary)) {}

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>".
  std::string FormDataContentType() const;

  // A plain field: Content-Disposition form-data with the quoted name, and the text.
  base::Status WriteField(std::string_view name, std::string_view value);
  // A file part: the quoted name and file name and the content type; `copy` appends the file's
  // bytes to the body.
  base::Status WriteFile(std::string_view name, std::string_view filename,
                         std::string_view content_type,
                         const std::function<base::Status(std::string&)>& copy);
  // The same for a file left on disk: its place is recorded in disk_files() instead.
  base::Status WriteFile(std::string_view name, std::string_view filename,
                         std::string_view content_type, const DiskFile& file);
  // Writes the closing boundary; nothing may be written after.
  base::Status Close();

  const std::string& body() const { return body_; }
  std::string TakeBody() { return std::move(body_); }
  // The disk files of the body, in the order of their offsets.
  const std::vector<PlacedFile>& disk_files() const { return disk_files_; }
  std::vector<PlacedFile> TakeDiskFiles() { return std::move(disk_files_); }

 private:
  base::Status BeginPart(std::string_view disposition, std::optional<std::string_view> type);
  base::Status BeginFilePart(std::string_view name, std::string_view filename,
                             std::string_view content_type);

  std::string boundary_;
  std::string body_;
  std::vector<PlacedFile> disk_files_;
  bool has_parts_ = false;
  bool closed_ = false;
};

// Backslash before every backslash and double quote, for names inside a quoted header value.
std::string EscapeQuotes(std::string_view text);

// A file to upload in place of a JSON node.
struct FormFile {
  std::optional<std::string> filename;      // absent: FormSettings::default_filename
  std::optional<std::string> content_type;  // absent: "application/octet-stream"; "" is sent empty
  // Appends the file's bytes; called once, when the part is written.
  std::function<base::Status(std::string& out)> read;
  // When set, the part's bytes are left on disk (MultipartWriter::disk_files) and `read` is
  // not called.
  std::optional<DiskFile> disk = std::nullopt;
};

// Files by the node they stand in for (View::index() in one Document).
class FormFiles {
 public:
  void Add(uint32_t node, FormFile file) { files_[node] = std::move(file); }
  const FormFile* At(View node) const;
  bool empty() const { return files_.empty(); }

 private:
  std::map<uint32_t, FormFile> files_;
};

// How lists are written: one field of the elements' texts joined by ",", each element under
// the key itself, under "key.N", under "key[N]", or under "key[]". A position alone stands for
// the key when the key is empty.
enum class FormArrayFormat : uint8_t { kComma, kRepeat, kIndicesDots, kIndicesBrackets, kBrackets };

struct FormSettings {
  // Members of nested objects: "key[member]" (the SDK) or "key.member" (the command line).
  NestedFormat nested = NestedFormat::kBrackets;
  FormArrayFormat array = FormArrayFormat::kBrackets;
  // The field text of a null: the SDK writes an explicit null as "null", the command line a
  // missing value as empty text.
  std::string_view null_text = "null";
  // The file name of a file that has none of its own.
  std::string_view default_filename = "";
  // Time formats of root members, as in the query encoder (json_text has no effect here).
  std::span<const QueryFieldFormat> fields = {};
  const FormFiles* files = nullptr;
};

// Writes `value` under the empty key; a missing or null value writes nothing. Another scalar
// at the root is one field with an empty name.
base::Status EncodeForm(View value, const FormSettings& settings, MultipartWriter& writer);

struct MultipartBody {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..."
  // Files whose bytes go into `body` at their offsets when it is sent; empty when the body is
  // whole in memory.
  std::vector<PlacedFile> disk_files;
};

// Files of an SDK upload record under one of its members: one file, or a list whose every
// element is written under "key[]".
struct FormFileMember {
  std::string key;
  std::vector<FormFile> files;
  bool list = false;
};

// The SDK's upload records: `params_json` holds the record's other members (an object); the
// files join them in name order; then each text member of `extras` (an object, or missing) is
// written as a field after them, other extras being left out. The body is closed.
base::Result<MultipartBody> MarshalMultipart(std::string_view params_json,
                                             std::vector<FormFileMember> files,
                                             View extras = View(),
                                             std::span<const QueryFieldFormat> fields = {});

}  // namespace kiv::json

#endif  // KIV_JSON_FORM_H_
