/*
 * Describes files for multipart bodies without reading them until a body is built. Open, Bytes and
 * FromReader each wrap their source in an appender and hand it to FromAppender, which puts it in
 * an immutable State shared by all copies of the UploadFile. File derives a new State with other
 * announced names, and UploadMember turns the files into form parts through ToFormFile.
 */
#include "kiv/json/upload_file.h"

#include <utility>

#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/json/writer.h>

namespace kiv::json {

constexpr std::string_view kOctetStream = "application/octet-stream";

UploadFile UploadFile::Open(std::string path) {
  // The path is captured by copy because it is needed again as the name. A file that cannot be
  // read is reported only when the appender runs.
  auto append = [path](std::string& body) -> base::Status {
    KIV_ASSIGN_OR_RETURN(std::string data, base::ReadFile(path));
    body += data;
    return {};
  };
  return FromAppender(std::move(append), path);
}

UploadFile UploadFile::Bytes(std::string data) {
  // The closure keeps the bytes and appends a copy on each call, so a body can be built more than
  // once.
  auto append = [data = std::move(data)](std::string& body) -> base::Status {
    body += data;
    return {};
  };
  return FromAppender(std::move(append), "");
}

UploadFile UploadFile::FromReader(Reader read, std::string name) {
  // The reader never sees the body: one that assigns its bytes would wipe the parts before its
  // own. Its buffer lives only until its bytes are in the body.
  auto append = [read = std::move(read)](std::string& body) -> base::Status {
    std::string bytes;
    // A failed read returns before anything of it reaches the body.
    KIV_RETURN_IF_ERROR(read(bytes));
    body += bytes;
    return {};
  };
  return FromAppender(std::move(append), std::move(name));
}

UploadFile UploadFile::FromAppender(Appender append, std::string name) {
  UploadFile file;
  // Equality compares this pointer, so two files opened from one path are not equal, while copies
  // of one file are. The two empty optionals mean that no wrapper has set a name or type.
  file.state_ = std::make_shared<const State>(State{std::move(append), std::move(name), {}, {}});
  return file;
}

std::string UploadFile::Filename() const {
  if (!state_) return "";
  if (state_->filename) return *state_->filename;
  // A reader without a name announces none; Base would make "." of it.
  return state_->name.empty() ? "" : base::path::Base(state_->name);
}

std::string UploadFile::ContentType() const {
  if (state_ && state_->content_type) return *state_->content_type;
  return std::string(kOctetStream);
}

FormFile UploadFile::ToFormFile() const {
  FormFile out;
  out.filename = Filename();
  out.content_type = ContentType();
  if (state_) {
    // The part holds its own share of the state and stays usable after the UploadFile is gone.
    out.read = [state = state_](std::string& body) { return state->append(body); };
  }
  return out;
}

std::string UploadFile::DebugString() const {
  if (!state_) return "<nil>";
  return "{Filename:" + Filename() + " ContentType:" + ContentType() + "}";
}

UploadFile File(UploadFile reader, std::string filename, std::string content_type) {
  if (reader.IsZero()) return reader;
  // The state is shared and const, so the change is made on a copy; other holders keep their
  // names.
  UploadFile::State state = *reader.state_;
  // An empty name keeps the one set by an earlier wrapper, whereas the content type is replaced
  // even by an empty one.
  if (!filename.empty()) state.filename = std::move(filename);
  state.content_type = std::move(content_type);
  UploadFile out;
  out.state_ = std::make_shared<const UploadFile::State>(std::move(state));
  return out;
}

// A file without a reader gives a member with no parts, not an empty part.
FormFileMember UploadMember(std::string key, const UploadFile& file) {
  FormFileMember member{.key = std::move(key), .files = {}, .list = false};
  if (!file.IsZero()) member.files.push_back(file.ToFormFile());
  return member;
}

FormFileMember UploadMember(std::string key, const std::vector<UploadFile>& files) {
  FormFileMember member{.key = std::move(key), .files = {}, .list = true};
  for (const UploadFile& file : files) {
    if (!file.IsZero()) member.files.push_back(file.ToFormFile());
  }
  return member;
}

std::string ExtraFieldsJSON(const ParamMeta& meta) {
  std::string out = "{";
  if (const json::ExtraFields* extras = meta.extra_fields()) {
    for (const auto& [key, value] : *extras) {
      if (value.omit()) continue;
      // Tests what was written, not the position, so omitted members leave no stray comma.
      if (out.size() > 1) out += ',';
      json::AppendString(out, key);
      out += ':';
      // A value without raw text is written as null, which keeps the object well formed.
      out += value.RawJSON().empty() ? std::string_view("null") : std::string_view(value.RawJSON());
    }
  }
  out += '}';
  return out;
}

}  // namespace kiv::json
