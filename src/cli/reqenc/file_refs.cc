#include "cli/reqenc/file_refs.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/read_up_to.h>
#include <kiv/json/base64.h>
#include <kiv/json/writer.h>

#include "cli/output/sniff.h"
#include "cli/reqenc/bounded_read.h"
#include "cli/reqenc/mime_types.h"
#include "cli/reqenc/value_json.h"

namespace kiv::reqenc {

using json::List;
using json::Object;
using json::Value;

namespace {

constexpr std::string_view kDataPrefix = "data://";
constexpr std::string_view kFilePrefix = "file://";

enum class Style { kText, kUpload };

// What one text turned into.
struct Resolved {
  enum class Kind { kUnchanged, kText, kUpload } kind = Kind::kUnchanged;
  std::string text;
  json::FormFile file;
};

bool MayNameFile(std::string_view path) { return path.find_first_of("./") != path.npos; }

// The most an upload that cannot be sent from disk (a pipe) may hold in memory.
constexpr size_t kMaxUploadInMemory = size_t{256} << 20;

// Appends all of `fd`, failing once it holds more than kMaxUploadInMemory bytes.
base::Status ReadBounded(int fd, const std::string& path, std::string& out) {
  base::FdSource in(fd, path);
  KIV_ASSIGN_OR_RETURN(std::string data, base::ReadUpTo(in, kMaxUploadInMemory + 1));
  if (data.size() > kMaxUploadInMemory) {
    return base::Fail(fmt::format(
        "upload {}: more than {} MiB that is not a regular file; save it to a file and upload "
        "that",
        path, kMaxUploadInMemory >> 20));
  }
  if (out.empty()) {
    out = std::move(data);  // no copy of what may be hundreds of MiB
  } else {
    out += data;
  }
  return {};
}

// Appends a disk file's bytes, for a caller that wants them in memory after all.
base::Status ReadDiskFile(const json::DiskFile& file, std::string& out) {
  char buf[65536];
  for (int64_t at = 0; at < file.size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(file.size - at, sizeof buf));
    ssize_t n = ::pread(*file.fd, buf, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Fail(base::PathError("read", file.path, errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return {};
}

// The contents named by `path`: standard input from the holder, else the file.
base::Result<std::string> Contents(const std::string& path, StdinHolder& holder) {
  if (IsStdinName(path)) return holder.ReadAll();
  return ReadFileUpTo(path, "a file reference");
}

base::Result<json::FormFile> StdinUpload(StdinHolder& holder) {
  int fd = holder.fd();
  KIV_ASSIGN_OR_RETURN(auto reader, holder.Read());
  if (fd < 0) return json::FormFile{std::nullopt, std::nullopt, std::move(reader)};
  // The process's standard input: a regular file read from its start is sent from disk like
  // any other; anything else (a pipe, a terminal, a device) is read into memory up to a bound.
  json::FormFile file{std::nullopt, std::nullopt, nullptr};
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      ::lseek(fd, 0, SEEK_CUR) == 0) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
      auto owner = std::shared_ptr<const int>(new int(copy), [](const int* p) {
        ::close(*p);
        delete p;
      });
      file.disk = json::DiskFile{owner, static_cast<int64_t>(st.st_size), "/dev/stdin"};
      file.read = [disk = *file.disk](std::string& out) { return ReadDiskFile(disk, out); };
      return file;
    }
  }
  file.read = [fd](std::string& out) { return ReadBounded(fd, "/dev/stdin", out); };
  return file;
}

base::Result<Resolved> ResolvePath(const std::string& path, Style style, StdinHolder& holder) {
  Resolved out;
  if (path.empty()) return out;
  if (style == Style::kUpload) {
    KIV_ASSIGN_OR_RETURN(auto file, IsStdinName(path) ? StdinUpload(holder) : OpenFileUpload(path));
    out.kind = Resolved::Kind::kUpload;
    out.file = std::move(file);
    return out;
  }
  KIV_ASSIGN_OR_RETURN(auto contents, Contents(path, holder));
  out.kind = Resolved::Kind::kText;
  out.text = std::move(contents);
  return out;
}

base::Result<Resolved> ResolveText(const std::string& text, Style style, StdinHolder& holder) {
  Resolved out;
  if (text.starts_with("\\@")) {
    out.kind = Resolved::Kind::kText;
    out.text = text.substr(1);
    return out;
  }
  if (!text.starts_with('@')) return out;
  std::string rest = text.substr(1);

  if (style == Style::kUpload) {
    bool fatal = MayNameFile(rest);
    if (rest.starts_with(kDataPrefix) || rest.starts_with(kFilePrefix)) {
      rest = rest.substr(kDataPrefix.size());
      fatal = true;
    }
    if (IsStdinName(rest)) {
      KIV_ASSIGN_OR_RETURN(auto file, StdinUpload(holder));
      out.kind = Resolved::Kind::kUpload;
      out.file = std::move(file);
      return out;
    }
    auto file = OpenFileUpload(rest);
    if (!file) {
      if (fatal) return base::Fail(file.error());
      return out;
    }
    out.kind = Resolved::Kind::kUpload;
    out.file = std::move(*file);
    return out;
  }

  bool base64 = false;
  bool raw = false;
  if (rest.starts_with(kDataPrefix)) {
    rest = rest.substr(kDataPrefix.size());
    base64 = true;
  } else if (rest.starts_with(kFilePrefix)) {
    rest = rest.substr(kFilePrefix.size());
    raw = true;
  }
  auto contents = Contents(rest, holder);
  if (!contents) {
    // A bare "@name" that names no file is a literal, such as a user handle.
    if (base64 || raw || IsStdinName(rest) || MayNameFile(rest)) {
      return base::Fail(contents.error());
    }
    return out;
  }
  out.kind = Resolved::Kind::kText;
  if (!base64 && !raw && !cli::output::IsUTF8TextFile(*contents)) base64 = true;
  out.text = base64 ? json::Base64Encode(*contents) : std::move(*contents);
  return out;
}

base::Result<Resolved> Resolve(const Value& value, bool is_path, Style style, StdinHolder& holder) {
  if (is_path) return ResolvePath(value.AsString(), style, holder);
  return ResolveText(value.AsString(), style, holder);
}

// Whether a string of `value`, at any depth, satisfies `test`, which also learns whether the
// string is an item of a list that names paths. A packed collection is read as it stands.
bool AnyString(const Value& value, bool is_path,
               const std::function<bool(std::string_view text, bool is_path)>& test) {
  if (value.IsString()) return test(value.AsString(), is_path);
  bool found = false;
  // A failure ends the walk at the first string found.
  auto stop = [&](const Value& item, bool path) -> base::Status {
    if (!AnyString(item, path, test)) return {};
    found = true;
    return base::Fail("found");
  };
  if (value.IsList()) {
    (void)json::ForEachItem(
        value, [&](const Value& item) { return stop(item, is_path && item.IsString()); });
  } else if (value.IsObject()) {
    (void)json::ForEachMember(
        value, [&](std::string_view, const Value& member) { return stop(member, false); });
  }
  return found;
}

// Text style: each reference replaced where it stands, so that a large piped body is not
// held twice. A packed collection with no reference in it stays packed; one with a reference
// becomes a tree one level at a time, so that only the path to the reference does.
base::Status EmbedText(Value& value, bool is_path, StdinHolder& holder) {
  if (value.packed() != nullptr && !AnyString(value, is_path, [](std::string_view text, bool path) {
        return path || text.starts_with('@') || text.starts_with("\\@");
      })) {
    return {};
  }
  if (value.IsString()) {
    KIV_ASSIGN_OR_RETURN(auto resolved, Resolve(value, is_path, Style::kText, holder));
    if (resolved.kind != Resolved::Kind::kUnchanged) value = Value(std::move(resolved.text));
    return {};
  }
  if (value.IsList()) {
    for (Value& element : value.AsList()) {
      KIV_RETURN_IF_ERROR(EmbedText(element, is_path && element.IsString(), holder));
    }
    return {};
  }
  if (value.IsObject()) {
    for (auto& [key, member] : value.AsObject()) {
      KIV_RETURN_IF_ERROR(EmbedText(member, false, holder));
    }
  }
  return {};
}

// Upload style: writes the value as JSON with a null in place of each upload, and notes where
// each null starts, so that once the text is parsed its node can carry the file.
class UploadWriter {
 public:
  explicit UploadWriter(StdinHolder& holder) : holder_(holder) {}

  base::Status Write(const Value& value, bool is_path) {
    if (value.IsString()) {
      KIV_ASSIGN_OR_RETURN(auto resolved, Resolve(value, is_path, Style::kUpload, holder_));
      switch (resolved.kind) {
        case Resolved::Kind::kUpload:
          uploads_.emplace_back(static_cast<uint32_t>(out_.size()), std::move(resolved.file));
          out_ += "null";
          return {};
        case Resolved::Kind::kText:
          json::AppendString(out_, resolved.text, false);
          return {};
        case Resolved::Kind::kUnchanged:
          break;
      }
      AppendScalarJson(out_, value);
      return {};
    }
    if (value.IsList()) {
      out_ += '[';
      bool first = true;
      KIV_RETURN_IF_ERROR(json::ForEachItem(value, [&](const Value& element) {
        if (!first) out_ += ',';
        first = false;
        return Write(element, is_path && element.IsString());
      }));
      out_ += ']';
      return {};
    }
    if (value.IsObject()) return WriteObject(value, nullptr);
    AppendScalarJson(out_, value);
    return {};
  }

  base::Status WriteObject(const Value& object, const PathMembers* paths) {
    out_ += '{';
    bool first = true;
    KIV_RETURN_IF_ERROR(json::ForEachMember(object, [&](std::string_view key, const Value& member) {
      if (!first) out_ += ',';
      first = false;
      json::AppendString(out_, key, false);
      out_ += ':';
      bool is_path = paths != nullptr && paths->contains(key) && IsMarkable(member);
      return Write(member, is_path);
    }));
    out_ += '}';
    return {};
  }

  UploadBody Finish() {
    json::Document doc = json::Document::Parse(std::move(out_));
    const json::DocumentData& data = *doc.root().data();
    json::FormFiles files;
    // The nulls were written in document order, which is the order of the index's slots.
    size_t next = 0;
    for (uint32_t i = 0; i < data.nodes.size() && next < uploads_.size(); i = data.following(i)) {
      if (data.begin(i) == uploads_[next].first) files.Add(i, std::move(uploads_[next++].second));
    }
    return UploadBody{std::move(doc), std::move(files)};
  }

  static bool IsMarkable(const Value& v) {
    return (v.IsString() && !v.AsString().empty()) || v.IsList();
  }

 private:
  StdinHolder& holder_;
  std::string out_;
  std::vector<std::pair<uint32_t, json::FormFile>> uploads_;  // each null's offset, its file
};

bool StringReadsStdin(std::string_view text, bool is_path) {
  if (is_path) return IsStdinName(text);
  if (!text.starts_with('@')) return false;
  text.remove_prefix(1);
  if (text.size() >= kDataPrefix.size() && text.starts_with(kDataPrefix)) {
    text.remove_prefix(kDataPrefix.size());
  }
  if (text.size() >= kFilePrefix.size() && text.starts_with(kFilePrefix)) {
    text.remove_prefix(kFilePrefix.size());
  }
  return IsStdinName(text);
}

bool ValueReadsStdin(const Value& value, bool is_path) {
  return AnyString(value, is_path, StringReadsStdin);
}

}  // namespace

FileInputs MarkFileInputs(const requestflag::FlagSet& flags,
                          const requestflag::RequestContents& contents) {
  FileInputs marks;
  bool body_is_object = contents.body.IsObject();
  for (const auto& flag : flags.flags()) {
    const cli::FlagSpec& decl = flag->decl();
    if (!decl.file_input || decl.body_root) continue;
    if (flag->IsSet() && UploadWriter::IsMarkable(flag->Get())) {
      if (!decl.body_path.empty() && body_is_object) {
        marks.body.emplace(decl.body_path);
      } else if (!decl.query_path.empty()) {
        marks.query.emplace(decl.query_path);
      } else if (!decl.header_path.empty()) {
        marks.headers.emplace(decl.header_path);
      }
    }
    if (!decl.body_path.empty() && body_is_object &&
        contents.body.AsObject().contains(std::string(decl.body_path))) {
      marks.body.emplace(decl.body_path);
    }
  }
  return marks;
}

bool ReadsStdin(const Value& value, const PathMembers& paths) {
  if (!value.IsObject()) return ValueReadsStdin(value, false);
  for (const auto& [key, member] : value.AsObject()) {
    bool is_path = paths.contains(key) && UploadWriter::IsMarkable(member);
    if (ValueReadsStdin(member, is_path)) return true;
  }
  return false;
}

bool AnyFlagReadsStdin(const requestflag::FlagSet& flags) {
  requestflag::RequestContents contents = requestflag::ExtractRequestContents(flags);
  FileInputs marks = MarkFileInputs(flags, contents);
  return ReadsStdin(contents.body, marks.body) ||
         ReadsStdin(Value(contents.headers), marks.headers) ||
         ReadsStdin(Value(contents.query), marks.query);
}

base::Result<Value> EmbedFiles(Value value, const PathMembers& paths, StdinHolder& stdin_holder) {
  if (!value.IsObject() || value.AsObject().empty()) {
    KIV_RETURN_IF_ERROR(EmbedText(value, false, stdin_holder));
    return value;
  }
  for (auto& [key, member] : value.AsObject()) {
    bool is_path = paths.contains(key) && UploadWriter::IsMarkable(member);
    KIV_RETURN_IF_ERROR(EmbedText(member, is_path, stdin_holder));
  }
  return value;
}

base::Result<UploadBody> EmbedUploads(const Value& value, const PathMembers& paths,
                                      StdinHolder& stdin_holder) {
  UploadWriter writer(stdin_holder);
  if (value.IsObject()) {
    KIV_RETURN_IF_ERROR(writer.WriteObject(value, &paths));
  } else if (auto s = writer.Write(value, false); !s) {
    return base::Fail(s.error());
  }
  return writer.Finish();
}

base::Result<json::FormFile> OpenFileUpload(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // The file stays open for as long as any copy of the upload lives.
  auto owner = std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    // A device has no end to upload (/dev/zero, /dev/urandom) or is no file at all.
    return base::Fail(
        fmt::format("upload {}: a device cannot be uploaded; upload a file, a pipe "
                    "or standard input",
                    path));
  }
  std::string type = TypeByExtension(base::path::Ext(path));
  if (type.empty()) type = "application/octet-stream";
  json::FormFile file{base::path::Base(path), std::move(type), nullptr};
  // A regular file is sent from disk as the request goes out. One that claims no size (the
  // kernel's own files) and anything else (a pipe) is read into memory, up to a bound.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    file.disk = json::DiskFile{owner, static_cast<int64_t>(st.st_size), path};
    file.read = [disk = *file.disk](std::string& out) { return ReadDiskFile(disk, out); };
    return file;
  }
  file.read = [owner, path](std::string& out) { return ReadBounded(*owner, path, out); };
  return file;
}

}  // namespace kiv::reqenc
