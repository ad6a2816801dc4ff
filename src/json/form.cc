/*
 * Turns a JSON object and a set of files into a multipart/form-data body. MarshalMultipart puts
 * placeholders into the JSON where files belong, parses the result and maps the placeholders' node
 * indexes to the files. FormEncoder then walks the values, writing scalars as fields and mapped
 * nodes as file parts through MultipartWriter, which appends to one body string. Files on disk are
 * not read here: the writer records the place in the body where their content belongs. Close comes
 * last, since a part begun after it fails.
 */
#include "kiv/json/form.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <kiv/base/quote.h>
#include <kiv/json/editor.h>

namespace kiv::json {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

// Gives 60 hex digits from 30 random bytes, within the 70 characters a multipart boundary may
// have. A read may return fewer bytes than asked for or be interrupted, hence the loop.
base::Result<std::string> RandomBoundary() {
  unsigned char random[30];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(fmt::format("multipart: open /dev/urandom: {}", strerror(errno)));
  size_t got = 0;
  while (got < sizeof random) {
    ssize_t n = ::read(fd, random + got, sizeof random - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close, which may change it; a read of 0 bytes sets no errno, so EIO
      // stands in.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return base::Fail(fmt::format("multipart: read /dev/urandom: {}", strerror(err)));
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  std::string hex;
  for (unsigned char c : random) hex += fmt::format("{:02x}", c);
  return hex;
}

// Holds references only, so the settings and the writer must outlive it.
class FormEncoder {
 public:
  FormEncoder(const FormSettings& settings, MultipartWriter& writer)
      : settings_(settings), writer_(writer) {}

  base::Status Encode(const std::string& key, View value, const QueryFieldFormat* format) {
    if (!value.exists()) return {};
    if (settings_.files != nullptr) {
      // Looked up before the kind, because a file's placeholder is an ordinary null that would
      // otherwise be written as text.
      if (const FormFile* file = settings_.files->At(value)) return WriteFile(key, *file);
    }
    switch (value.kind()) {
      case Kind::kArray:
        return EncodeArray(key, value, format);
      case Kind::kObject: {
        std::vector<std::pair<std::string, View>> members;
        for (View member : value) members.emplace_back(member.key(), member);
        // Parts come out in byte order of their decoded keys. The stable sort leaves duplicate
        // keys in document order, and both are written.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [name, member] : members) {
          // Field formats belong to the root's members, so members of nested objects get none,
          // while array elements inherit the format of their array.
          KIV_RETURN_IF_ERROR(Encode(MemberKey(key, name), member, nullptr));
        }
        return {};
      }
      default:
        return writer_.WriteField(key, ScalarText(value, format));
    }
  }

  // The root's members carry their own field formats.
  base::Status EncodeRoot(View value) {
    // A null root writes nothing unless it holds a file; a null further down is written as
    // null_text.
    if (!value.exists() || (value.IsNull() && !(settings_.files && settings_.files->At(value)))) {
      return {};  // an absent value writes nothing
    }
    if (!value.IsObject() || (settings_.files != nullptr && settings_.files->At(value))) {
      return Encode("", value, nullptr);
    }
    std::vector<std::pair<std::string, View>> members;
    for (View member : value) members.emplace_back(member.key(), member);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, member] : members) {
      const QueryFieldFormat* format = nullptr;
      for (const QueryFieldFormat& f : settings_.fields) {
        // The search runs on after a hit, so the last format listed for a key applies.
        if (f.key == name) format = &f;
      }
      KIV_RETURN_IF_ERROR(Encode(name, member, format));
    }
    return {};
  }

 private:
  std::string ScalarText(View value, const QueryFieldFormat* format) const {
    switch (value.kind()) {
      case Kind::kNull:
        return std::string(settings_.null_text);
      case Kind::kTrue:
        return "true";
      case Kind::kFalse:
        return "false";
      case Kind::kNumber:
        return PlainNumberText(value);
      case Kind::kString:
        return FormatTimeText(value.String(), format != nullptr ? format->time : TimeFormat::kNone);
      default:
        return "";
    }
  }

  base::Status WriteFile(const std::string& key, const FormFile& file) {
    // The default stands in only for a file name that was not given; an empty one that was given
    // is kept.
    std::string_view filename =
        file.filename ? std::string_view(*file.filename) : settings_.default_filename;
    std::string_view type = file.content_type ? std::string_view(*file.content_type) : kOctetStream;
    if (file.disk) return writer_.WriteFile(key, filename, type, *file.disk);
    auto copy = [&file](std::string& out) -> base::Status {
      // A file with neither a disk source nor a reader becomes a part with an empty body.
      if (!file.read) return {};
      return file.read(out);
    };
    return writer_.WriteFile(key, filename, type, copy);
  }

  base::Status EncodeArray(const std::string& key, View list, const QueryFieldFormat* format) {
    if (settings_.array == FormArrayFormat::kComma) {
      if (list.size() == 0) return {};
      std::string joined;
      bool first = true;
      for (View element : list) {
        // Nested containers have no place in a joined list and are left out: [1,{"x":2},3] gives
        // 1,3.
        if (element.IsArray() || element.IsObject()) continue;
        // A flag is used rather than a test for empty text, so that ["","a"] gives ,a and keeps
        // its empty first element.
        if (!first) joined += ',';
        first = false;
        joined += ScalarText(element, format);
      }
      return writer_.WriteField(key, joined);
    }
    size_t position = 0;
    for (View element : list) {
      // An empty list makes no calls and so writes no part. Nested lists extend the key at each
      // level, for example to a[0][1] with bracketed indices.
      KIV_RETURN_IF_ERROR(Encode(ElementKey(key, position++), element, format));
    }
    return {};
  }

  // For key a and position 0 the forms are a, a.0, a[0] and a[]. Where the key is empty, the
  // indexed forms use the bare position.
  std::string ElementKey(const std::string& key, size_t position) const {
    switch (settings_.array) {
      case FormArrayFormat::kRepeat:
        return key;
      case FormArrayFormat::kIndicesDots:
        return key.empty() ? std::to_string(position) : fmt::format("{}.{}", key, position);
      case FormArrayFormat::kIndicesBrackets:
        return key.empty() ? std::to_string(position) : fmt::format("{}[{}]", key, position);
      default:
        return key + "[]";
    }
  }

  // Joins as a.b or a[b]; a member directly under an empty key keeps its own name without a
  // separator.
  std::string MemberKey(const std::string& key, std::string_view member) const {
    if (key.empty()) return std::string(member);
    if (settings_.nested == NestedFormat::kDots) return fmt::format("{}.{}", key, member);
    return fmt::format("{}[{}]", key, member);
  }

  const FormSettings& settings_;
  MultipartWriter& writer_;
};

}  // namespace

// Makes text fit between the double quotes of a header parameter: a"b becomes a\"b. Line breaks
// pass through unchanged, so the callers reject them beforehand.
std::string EscapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

base::Result<MultipartWriter> MultipartWriter::New() {
  KIV_ASSIGN_OR_RETURN(auto boundary, RandomBoundary());
  return MultipartWriter(std::move(boundary));
}

std::string MultipartWriter::FormDataContentType() const {
  std::string_view b = boundary_;
  // These characters would end or split an unquoted parameter value. The hex digits from
  // RandomBoundary contain none of them.
  if (b.find_first_of("()<>@,;:\\\"/[]?= ") != b.npos) {
    return fmt::format("multipart/form-data; boundary=\"{}\"", b);
  }
  return fmt::format("multipart/form-data; boundary={}", b);
}

// Leaves body_ right after the blank line that ends the headers, so whatever is appended next is
// the part's content.
base::Status MultipartWriter::BeginPart(std::string_view disposition,
                                        std::optional<std::string_view> type) {
  if (closed_) return base::Fail("multipart: can't write to a closed writer");
  // The line break before a boundary belongs to the boundary, not to the preceding part's content;
  // the first part has nothing to end and goes without.
  body_ += has_parts_ ? "\r\n--" : "--";
  body_ += boundary_;
  body_ += "\r\n";
  body_ += "Content-Disposition: ";
  body_ += disposition;
  body_ += "\r\n";
  if (type) {
    body_ += "Content-Type: ";
    body_ += *type;
    body_ += "\r\n";
  }
  body_ += "\r\n";
  has_parts_ = true;
  return {};
}

base::Status MultipartWriter::WriteField(std::string_view name, std::string_view value) {
  if (HasLineBreak(name)) {
    return base::Fail(fmt::format(
        "cannot write form field {}: a part name may not hold a line break", base::Quote(name)));
  }
  KIV_RETURN_IF_ERROR(
      BeginPart(fmt::format("form-data; name=\"{}\"", EscapeQuotes(name)), std::nullopt));
  body_ += value;
  return {};
}

base::Status MultipartWriter::WriteFile(std::string_view name, std::string_view filename,
                                        std::string_view content_type,
                                        const std::function<base::Status(std::string&)>& copy) {
  KIV_RETURN_IF_ERROR(BeginFilePart(name, filename, content_type));
  // The content goes straight into the shared body, so copy may only append. If it fails, the part
  // stays half written and the body should not be used; MarshalMultipart returns the error without
  // taking it.
  return copy(body_);
}

base::Status MultipartWriter::WriteFile(std::string_view name, std::string_view filename,
                                        std::string_view content_type, const DiskFile& file) {
  KIV_RETURN_IF_ERROR(BeginFilePart(name, filename, content_type));
  // The current size is the offset at which the file's bytes belong. It counts body_ alone, so the
  // contents of disk files placed earlier are not included.
  disk_files_.push_back(PlacedFile{body_.size(), file});
  return {};
}

base::Status MultipartWriter::BeginFilePart(std::string_view name, std::string_view filename,
                                            std::string_view content_type) {
  // The three checks run before BeginPart appends anything, so a rejected file leaves the body as
  // it was. A line break in any of these texts would end the header line early.
  if (HasLineBreak(name)) {
    return base::Fail(fmt::format(
        "cannot write form file {}: a part name may not hold a line break", base::Quote(name)));
  }
  if (HasLineBreak(filename)) {
    return base::Fail(fmt::format("cannot write form file {}: the file name {} holds a line break",
                                  base::Quote(name), base::Quote(filename)));
  }
  if (HasLineBreak(content_type)) {
    return base::Fail(
        fmt::format("cannot write form file {}: the content type {} holds a line break",
                    base::Quote(name), base::Quote(content_type)));
  }
  auto disposition = fmt::format("form-data; name=\"{}\"; filename=\"{}\"", EscapeQuotes(name),
                                 EscapeQuotes(filename));
  return BeginPart(disposition, content_type);
}

// Writes the closing boundary once; further calls succeed and add nothing. Without parts the body
// is just that closing line.
base::Status MultipartWriter::Close() {
  if (closed_) return {};
  closed_ = true;
  body_ += has_parts_ ? "\r\n--" : "--";
  body_ += boundary_;
  body_ += "--\r\n";
  return {};
}

const FormFile* FormFiles::At(View node) const {
  if (!node.exists()) return nullptr;
  // The index alone is the key, so the View must come from the Document whose nodes were added;
  // the same index in another one means a different value.
  auto it = files_.find(node.index());
  return it == files_.end() ? nullptr : &it->second;
}

// Leaves the writer open, so the caller can add more parts and must call Close itself.
base::Status EncodeForm(View value, const FormSettings& settings, MultipartWriter& writer) {
  return FormEncoder(settings, writer).EncodeRoot(value);
}

base::Result<MultipartBody> MarshalMultipart(std::string_view params_json,
                                             std::vector<FormFileMember> files, View extras,
                                             std::span<const QueryFieldFormat> fields) {
  std::string text(params_json.empty() ? std::string_view("{}") : params_json);
  for (const FormFileMember& member : files) {
    if (!member.list && member.files.empty()) continue;  // no reader: nothing to write
    std::string placeholder = "null";
    // Two files give [null,null], one node for each file; an empty list gives [], which writes no
    // part.
    if (member.list) {
      placeholder = "[";
      for (size_t i = 0; i < member.files.size(); ++i) placeholder += i == 0 ? "null" : ",null";
      placeholder += "]";
    }
    // SetMember leaves exactly one member with this key, so the Get below finds the placeholder
    // even if the parameters already had that member.
    KIV_ASSIGN_OR_RETURN(auto edited, SetMember(text, member.key, placeholder));
    text = std::move(edited);
  }
  // Parsed only after the last edit, because each placeholder put in can shift the node indexes of
  // the values behind it.
  Document doc = Document::Parse(std::move(text));
  FormFiles by_node;
  for (FormFileMember& member : files) {
    if (!member.list && member.files.empty()) continue;
    View node = doc.root().Get(member.key);
    if (!member.list) {
      by_node.Add(node.index(), std::move(member.files.front()));
      continue;
    }
    size_t i = 0;
    // The array was built from this same list, so elements and files match one to one in order.
    for (View element : node) by_node.Add(element.index(), std::move(member.files[i++]));
  }

  KIV_ASSIGN_OR_RETURN(auto writer, MultipartWriter::New());
  FormSettings settings{.fields = fields, .files = &by_node};
  KIV_RETURN_IF_ERROR(EncodeForm(doc.root(), settings, writer));
  // Extras follow the encoded parameters in document order, and those that are not strings are
  // skipped. A missing View has no children and adds nothing.
  for (View extra : extras) {
    if (!extra.IsString()) continue;
    KIV_RETURN_IF_ERROR(writer.WriteField(extra.key(), extra.String()));
  }
  KIV_RETURN_IF_ERROR(writer.Close());
  return MultipartBody{writer.TakeBody(), writer.FormDataContentType(), writer.TakeDiskFiles()};
}

}  // namespace kiv::json
