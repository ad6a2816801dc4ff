#include "cli/output/download.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/in_place_copy.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/staged_file.h>

#include "cli/output/media_type.h"
#include "cli/output/sniff.h"
#include "cli/output/terminal_rules.h"
#include "term/safe_text.h"
#include "term/terminal.h"

namespace kiv::cli::output {
namespace {

constexpr int kMaxNameTries = 10000;
// A numbered name adds "-" and at most ten digits to the suggested one.
constexpr size_t kNumberBytes = 11;
// The longest extension a shortened name keeps; a longer "extension" is just part of the name.
constexpr size_t kMaxKeptExtension = 32;

// Sniffed types that name their extension directly, tested before the registry.
constexpr std::pair<std::string_view, std::string_view> kExtensionTable[] = {
    {"image/png", ".png"},       {"video/mp4", ".mp4"},       {"image/bmp", ".bmp"},
    {"image/gif", ".gif"},       {"audio/mpeg", ".mp3"},      {"image/jpeg", ".jpg"},
    {"image/webp", ".webp"},     {"application/pdf", ".pdf"}, {"application/zip", ".zip"},
    {"application/gzip", ".gz"},
};

// Types every system knows, merged with the system's own list.
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {"image/avif", ".avif"},       {"text/css", ".css"},          {"image/gif", ".gif"},
    {"text/html", ".htm"},         {"text/html", ".html"},        {"image/jpeg", ".jpeg"},
    {"image/jpeg", ".jpg"},        {"text/javascript", ".js"},    {"text/javascript", ".mjs"},
    {"application/json", ".json"}, {"application/pdf", ".pdf"},   {"image/png", ".png"},
    {"image/svg+xml", ".svg"},     {"application/wasm", ".wasm"}, {"image/webp", ".webp"},
    {"text/xml", ".xml"},
};

const std::map<std::string, std::set<std::string>>& Registry() {
  static const auto* registry = [] {
    auto* r = new std::map<std::string, std::set<std::string>>;
    for (auto [type, ext] : kBuiltinTypes) (*r)[std::string(type)].insert(std::string(ext));
    for (const char* file :
         {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/httpd/conf/mime.types"}) {
      std::ifstream in(file);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string type, ext;
        if (!(fields >> type)) continue;
        type = base::AsciiLower(type);
        while (fields >> ext) (*r)[type].insert("." + base::AsciiLower(ext));
      }
    }
    return r;
  }();
  return *registry;
}

// The longest file name the current folder takes, in bytes.
size_t MaxNameBytes() {
  long most = ::pathconf(".", _PC_NAME_MAX);
  return most > 0 ? static_cast<size_t>(most) : NAME_MAX;
}

// The first `max` bytes of `s` at most, ending on a whole UTF-8 character.
std::string_view CutAtCharacter(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  while (max > 0 && (static_cast<unsigned char>(s[max]) & 0xC0) == 0x80) --max;
  return s.substr(0, max);
}

// `name` shortened to at most `max` bytes: the part before a short extension is cut, so that
// the extension stays.
std::string FitName(std::string_view name, size_t max) {
  if (name.size() <= max) return std::string(name);
  std::string_view ext;
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension &&
      name.size() - dot < max) {
    ext = name.substr(dot);
  }
  std::string_view stem = name.substr(0, name.size() - ext.size());
  return std::string(CutAtCharacter(stem, max - ext.size())) + std::string(ext);
}

}  // namespace

std::vector<std::string> ExtensionsByType(std::string_view type) {
  std::string bare = base::AsciiLower(type.substr(0, type.find(';')));
  while (!bare.empty() && bare.back() == ' ') bare.pop_back();
  auto it = Registry().find(bare);
  if (it == Registry().end()) return {};
  return std::vector<std::string>(it->second.begin(), it->second.end());
}

std::string GuessExtension(std::string_view body) {
  std::string type = SniffContentType(body);
  for (auto [table_type, ext] : kExtensionTable) {
    if (type == table_type) return std::string(ext);
  }
  std::vector<std::string> known = ExtensionsByType(type);
  if (!known.empty()) return known.front();
  return IsUTF8TextFile(body) ? ".txt" : ".bin";
}

std::string DownloadFilename(std::string_view name) {
  std::string safe = term::Escape(name);
  std::string_view s = safe;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return ".";
  if (s == "/") return "/";
  size_t slash = s.rfind('/');
  if (slash != std::string_view::npos) s = s.substr(slash + 1);
  return std::string(s);
}

base::Result<DownloadName> ChooseDownloadName(const http::Headers& headers, std::string_view body) {
  DownloadName chosen;
  std::string base_name = "file";
  if (base::Result<MediaType> disposition = ParseMediaType(headers.Get("Content-Disposition"));
      disposition) {
    if (auto it = disposition->params.find("filename"); it != disposition->params.end()) {
      // A name too long for the file system is shortened rather than refused.
      base_name = FitName(DownloadFilename(it->second), MaxNameBytes());
      // A hidden name (".bash_profile", ".npmrc") would let a reply plant a file that other
      // programs read on their own; such names take the numbered form, which is never hidden.
      // "." and "/" name no file.
      if (!base_name.starts_with('.') && base_name != "/") chosen.suggested = base_name;
    }
  }

  std::string ext;
  size_t dot = base_name.rfind('.');
  size_t slash = base_name.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = base_name.substr(dot);
  } else {
    ext = GuessExtension(body);
  }
  if (base_name.ends_with(ext)) base_name.resize(base_name.size() - ext.size());
  // The numbered name must fit too: the name gives way first, then the extension.
  const size_t room = MaxNameBytes() - kNumberBytes;
  ext = std::string(CutAtCharacter(ext, room));
  base_name = std::string(CutAtCharacter(base_name, room - ext.size()));
  if (base_name.find('/') != std::string::npos || ext.find('/') != std::string::npos) {
    return base::Fail(
        fmt::format("createtemp {}-*{}: pattern contains path separator", base_name, ext));
  }
  chosen.base_name = std::move(base_name);
  chosen.ext = std::move(ext);
  return chosen;
}

base::Status WriteBody(Writer& out, std::string_view body) {
  if (RendersToTerminal(&out)) {
    SafeWriter safe(out);
    return safe.Write(body);
  }
  return out.Write(body);
}

namespace {

// Reads until `buf` is full or the body ends; a body may hand out fewer bytes than asked.
base::Result<size_t> ReadFull(http::Body& body, char* buf, size_t len) {
  size_t filled = 0;
  while (filled < len) {
    KIV_ASSIGN_OR_RETURN(size_t n, body.Read(buf + filled, len - filled));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// The length of `bytes` without an incomplete UTF-8 sequence at its end (at most three bytes),
// so that a character cut by a piece boundary is neither judged nor escaped as broken.
size_t CompleteUtf8Prefix(std::string_view bytes) {
  size_t back = std::min<size_t>(bytes.size(), 3);
  for (size_t i = 1; i <= back; ++i) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > i ? bytes.size() - i : bytes.size();
  }
  return bytes.size();
}

// Writes `head`, then the rest of `body` in pieces of at most kCopyPieceBytes. With
// `whole_characters` no piece ends inside a UTF-8 character (the terminal-safe writer escapes
// each piece on its own); the held-back bytes lead the next piece.
base::Status CopyBody(std::string_view head, bool body_ended, http::Body& body, Writer& to,
                      bool whole_characters) {
  std::string buf(kCopyPieceBytes + 3, '\0');
  size_t carry = 0;
  std::string_view piece = head;
  bool ended = body_ended;
  for (;;) {
    size_t keep = whole_characters && !ended ? piece.size() - CompleteUtf8Prefix(piece) : 0;
    KIV_RETURN_IF_ERROR(to.Write(piece.substr(0, piece.size() - keep)));
    if (ended) return {};
    // The held-back tail may point into `buf` itself; memmove copes with the overlap.
    std::memmove(buf.data(), piece.data() + piece.size() - keep, keep);
    carry = keep;
    KIV_ASSIGN_OR_RETURN(size_t n, body.Read(buf.data() + carry, kCopyPieceBytes));
    ended = n == 0;
    piece = std::string_view(buf.data(), carry + n);
  }
}

// Whether the body is text, judged on its start: exactly IsUTF8TextFile when `head` is the whole
// body, else on `head` less a character that its end cuts.
bool HeadIsText(std::string_view head, bool body_ended) {
  return IsUTF8TextFile(body_ended ? head : head.substr(0, CompleteUtf8Prefix(head)));
}

// A body over bytes the caller keeps.
class ViewBody : public http::Body {
 public:
  explicit ViewBody(std::string_view bytes) : bytes_(bytes) {}
  base::Result<size_t> Read(char* buf, size_t len) override {
    size_t n = std::min(len, bytes_.size());
    std::memcpy(buf, bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }
  void Close() override {}

 private:
  std::string_view bytes_;
};

}  // namespace

namespace {

// The temporary name of a download, in the folder of the file it becomes.
std::string DownloadTempName() {
  return fmt::format(".kiv-download-{:08x}", static_cast<uint32_t>(base::RandomBits()));
}

// An existing file that can be written but not staged beside (its folder takes no new file):
// the body is kept in an unnamed temporary file and copied into it once complete. Nothing when
// `path` is no regular file; an error, before the file is touched, when no temporary file can
// be made.
std::optional<base::Result<std::string>> DownloadIntoUnreplaceable(std::string_view head,
                                                                   bool ended, http::Body& body,
                                                                   const std::string& path,
                                                                   const std::string& temp_folder) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  base::Fd target(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (target.get() < 0) return base::Fail(FileError("open", path, errno));
  // What was opened, which a rename since the look above may have changed: a device or pipe is
  // written directly.
  if (::fstat(target.get(), &st) != 0) return base::Fail(FileError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  base::Result<base::Fd> scratch = base::UnnamedScratchFile(temp_folder);
  if (!scratch) {
    return base::Fail(fmt::format(
        "write {}: its folder takes no new file, and no temporary file to hold the body until "
        "it is complete could be made: {}",
        path, scratch.error().message()));
  }
  FileWriter staging(scratch->get(), path);
  KIV_RETURN_IF_ERROR(CopyBody(head, ended, body, staging, /*whole_characters=*/false));
  KIV_RETURN_IF_ERROR(
      base::CopyIntoFile(scratch->get(), "the downloaded copy", target.get(), path));
  return fmt::format("Wrote output to: {}", path);
}

// A download to a named file is written under a temporary name beside it and given to the
// file once complete, so a failure part way (the connection, a full disk, a signal) leaves no
// partial file under that name and an existing file as it was. The file is renamed into place,
// unless that would change the identity of the file there (its other links, its owner or
// group): that file is written in place, as is one whose folder takes no new file.
base::Result<std::string> DownloadToNamedFile(std::string_view head, bool ended, http::Body& body,
                                              std::string_view output_path,
                                              const std::string& temp_folder) {
  std::string path(output_path);
  std::string done = fmt::format("Wrote output to: {}", output_path);
  if (std::optional<base::StagedBeside> staged = base::StageBeside(path, DownloadTempName, 0644)) {
    FileWriter file(staged->file.fd(), path);
    KIV_RETURN_IF_ERROR(CopyBody(head, ended, body, file, /*whole_characters=*/false));
    if (base::Status closed = staged->file.Close(); !closed) {
      const base::OsError* os = closed.error().As<base::OsError>();
      return base::Fail(FileError("close", path, os != nullptr ? os->code : EIO));
    }
    KIV_RETURN_IF_ERROR(staged->file.ReplaceKeepingIdentity(staged->name, path));
    return done;
  }
  if (std::optional<base::Result<std::string>> written =
          DownloadIntoUnreplaceable(head, ended, body, path, temp_folder)) {
    return *std::move(written);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(FileError("open", path, errno));
  FileWriter file(fd, path);
  base::Status written = CopyBody(head, ended, body, file, /*whole_characters=*/false);
  int closed = close(fd);
  if (!written) return std::unexpected(written.error());
  if (closed != 0) return base::Fail(FileError("close", path, errno));
  return done;
}

// Gives the whole download in `staged` its name in the current folder: the suggested one when
// nothing has it by now, else a new numbered one; a file that appeared meanwhile is never
// replaced. Returns the name as the message shows it.
base::Result<std::string> ClaimDownloadName(base::StagedFile& staged, const DownloadName& name) {
  // A suggested name that cannot be had for any reason gives way to a numbered one.
  if (!name.suggested.empty() && staged.ClaimNew(name.suggested, name.suggested).value_or(false)) {
    return name.suggested;
  }
  // A numbered file is the user's own: owner-only, as a new temporary file is.
  KIV_RETURN_IF_ERROR(staged.SetMode(0600));
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
    std::string leaf =
        fmt::format("{}-{}{}", name.base_name, static_cast<uint32_t>(random()), name.ext);
    std::string shown = "./" + leaf;
    KIV_ASSIGN_OR_RETURN(bool claimed, staged.ClaimNew(leaf, shown));
    if (claimed) return shown;
  }
  return base::Fail(
      fmt::format("createtemp ./{}-*{}: file already exists", name.base_name, name.ext));
}

// A body that is not text, with nothing named and a terminal on standard output, goes to a new
// file in the current folder. It is staged too, so that a body cut short (the connection, a
// full disk, a signal) never shows under a name of its own.
base::Result<std::string> DownloadToNewFile(const http::Headers& headers, std::string_view head,
                                            bool ended, http::Body& body) {
  KIV_ASSIGN_OR_RETURN(DownloadName name, ChooseDownloadName(headers, head));
  // Errors name the file the body is meant for, not its temporary name.
  std::string meant =
      !name.suggested.empty() ? name.suggested : fmt::format("./{}-*{}", name.base_name, name.ext);
  base::Result<base::Fd> here = base::OpenFolder(".", /*follow_link=*/true);
  base::Result<base::StagedFile> staged =
      here ? base::StagedFile::Create(here->get(), DownloadTempName, 0644, ".")
           : std::unexpected(here.error());
  if (!staged) {
    const base::OsError* os = staged.error().As<base::OsError>();
    return base::Fail(FileError("open", meant, os != nullptr ? os->code : EIO));
  }
  FileWriter writer(staged->fd(), meant);
  KIV_RETURN_IF_ERROR(CopyBody(head, ended, body, writer, /*whole_characters=*/false));
  KIV_ASSIGN_OR_RETURN(std::string claimed, ClaimDownloadName(*staged, name));
  (void)staged->Close();  // a close error changes nothing once the bytes were written
  return fmt::format("Wrote output to: {}", claimed);
}

}  // namespace

base::Result<std::string> StreamDownload(const http::Headers& headers, http::Body& body,
                                         Writer& out, std::string_view output_path,
                                         bool stdout_is_terminal, const std::string& temp_folder) {
  std::string head(kDownloadHeadBytes, '\0');
  KIV_ASSIGN_OR_RETURN(size_t got, ReadFull(body, head.data(), head.size()));
  bool ended = got < head.size();
  head.resize(got);

  if (!output_path.empty() && output_path != "-" && output_path != "/dev/stdout") {
    return DownloadToNamedFile(head, ended, body, output_path, temp_folder);
  }
  if (output_path.empty() && stdout_is_terminal && !HeadIsText(head, ended)) {
    return DownloadToNewFile(headers, head, ended, body);
  }
  base::Status written;
  if (RendersToTerminal(&out)) {
    SafeWriter safe(out);
    written = CopyBody(head, ended, body, safe, /*whole_characters=*/true);
  } else {
    written = CopyBody(head, ended, body, out, /*whole_characters=*/false);
  }
  if (!written) return std::unexpected(written.error());
  return std::string();
}

base::Result<std::string> WriteDownload(const http::Headers& headers, std::string_view body,
                                        Writer& out, std::string_view output_path,
                                        bool stdout_is_terminal) {
  ViewBody view(body);
  return StreamDownload(headers, view, out, output_path, stdout_is_terminal);
}

base::Result<std::string> WriteBinaryResponse(http::Response& response, Writer& out,
                                              std::string_view output_path,
                                              const std::string& temp_folder) {
  struct CloseBody {
    http::Body* body;
    ~CloseBody() {
      if (body != nullptr) body->Close();
    }
  } close_body{response.body.get()};
  ViewBody empty("");
  http::Body& body = response.body != nullptr ? *response.body : empty;
  return StreamDownload(response.headers, body, out, output_path, term::IsTerminal(STDOUT_FILENO),
                        temp_folder);
}

}  // namespace kiv::cli::output
