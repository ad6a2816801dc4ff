// The read tool: text files whole or by line range, images and PDF files as one block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <kiv/agenttools/file_tools.h>
#include <kiv/agenttools/limits.h>
#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset_definitions.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/read_up_to.h>
#include <kiv/json/base64.h>
#include <kiv/json/utf8.h>

namespace kiv::agenttools {
namespace {

constexpr size_t kRangeChunk = 65'536;
constexpr size_t kSniffBytes = 512;

std::string Ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsMediaExtension(std::string_view path) {
  std::string ext = Ascii(base::path::Ext(base::path::Base(path)));
  return ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" ||
         ext == ".pdf";
}

std::string ReadFailure(const std::string& path, const base::Error& e) {
  return "read " + path + ": " + FsErrorMessage(e);
}

base::Result<ContentBlocks> Refusal(std::string text) {
  return base::Fail(MakeToolError(std::move(text)));
}

// The state of one streamed range read.
struct LineRangeCollector {
  std::string path;
  int64_t start = 0, end = 0;  // as received
  int64_t first = 0;           // first wanted line, 0-based
  int64_t end_bound = 0;       // exclusive
  int64_t limit = 0;
  int64_t line = 0;
  std::string collected;

  // Empty on success, else the refusal.
  std::optional<std::string> Collect(std::string_view piece, bool ends_line) {
    collected.append(piece);
    if (ends_line && line + 1 < end_bound) collected.push_back('\n');
    if (static_cast<int64_t>(collected.size()) > limit) {
      if (end_bound - first == 1) {
        return "read: line " + std::to_string(first + 1) + " of " + path + " alone exceeds " +
               std::to_string(limit) +
               "-byte limit. The read tool cannot return part of a line, so view_range cannot "
               "narrow this further.";
      }
      return "read: view_range [" + std::to_string(start) + ", " + std::to_string(end) + "] of " +
             path + " exceeds " + std::to_string(limit) +
             "-byte limit. Narrow the view_range to read a smaller portion.";
    }
    return std::nullopt;
  }

  std::optional<std::string> CollectFrom(std::string_view chunk) {
    while (!chunk.empty() && line < end_bound) {
      size_t nl = chunk.find('\n');
      if (line >= first) {
        std::string_view piece = nl == std::string_view::npos ? chunk : chunk.substr(0, nl);
        if (auto refused = Collect(piece, nl != std::string_view::npos)) return refused;
      }
      if (nl == std::string_view::npos) break;
      ++line;
      chunk.remove_prefix(nl + 1);
    }
    return std::nullopt;
  }
};

TextResult ReadRangeStreaming(const std::string& abs, const std::string& path, int64_t start,
                              int64_t end, int64_t limit) {
  LineRangeCollector c;
  c.path = path;
  c.start = start;
  c.end = end;
  c.first = start < 2 ? 0 : start - 1;
  c.end_bound = end > 0 ? end : std::numeric_limits<int64_t>::max();
  c.limit = limit;
  if (c.first >= c.end_bound) return {};
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refuse(ReadFailure(path, base::PathError("open", abs, errno)));
  std::string chunk(kRangeChunk, '\0');
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return Refuse(ReadFailure(path, base::PathError("read", abs, code)));
    }
    if (n == 0) break;
    if (auto refused = c.CollectFrom(std::string_view(chunk.data(), static_cast<size_t>(n)))) {
      ::close(fd);
      return Refuse(std::move(*refused));
    }
    if (c.line >= c.end_bound) break;
  }
  ::close(fd);
  return TextResult{std::move(c.collected), false};
}

std::string RangeOf(std::string_view data, int64_t start, int64_t end) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    size_t nl = data.find('\n', from);
    if (nl == std::string_view::npos) {
      pieces.push_back(data.substr(from));
      break;
    }
    pieces.push_back(data.substr(from, nl - from));
    from = nl + 1;
  }
  const int64_t count = static_cast<int64_t>(pieces.size());
  int64_t first = start < 2 ? 0 : start - 1;
  if (first >= count) return "";
  int64_t last = (end > 0 && end < count) ? end : count;
  if (last < first) return "";
  std::string out;
  for (int64_t i = first; i < last; ++i) {
    if (i > first) out.push_back('\n');
    out.append(pieces[static_cast<size_t>(i)]);
  }
  return out;
}

TextResult ReadText(const std::string& abs, const struct stat& st, const AgentToolContext& env,
                    const ReadInput& in) {
  std::optional<int64_t> limit = EffectiveLimit(env.max_file_bytes, kDefaultReadTextBytes);
  const int64_t size = st.st_size;
  const std::string& path = in.file_path;
  if (limit && size > *limit) {
    if (!in.has_range()) {
      return Refuse("read: " + path + " is " + std::to_string(size) + " bytes, exceeds " +
                    std::to_string(*limit) +
                    "-byte limit. Use the view_range parameter to read specific line ranges, "
                    "e.g. view_range: [1, 500].");
    }
    return ReadRangeStreaming(abs, path, in.view_range[0], in.view_range[1], *limit);
  }
  auto read = ReadFileAtMost(abs, size, limit.value_or(0), limit.has_value());
  if (!read) return Refuse(ReadFailure(path, read.error()));
  if (read->over_limit) {
    if (!in.has_range()) {
      return Refuse("read: " + path + " holds more than the " + std::to_string(*limit) +
                    "-byte limit. Use the view_range parameter to read specific line ranges, "
                    "e.g. view_range: [1, 500].");
    }
    return ReadRangeStreaming(abs, path, in.view_range[0], in.view_range[1], *limit);
  }
  if (!in.has_range()) return TextResult{std::move(read->data), false};
  return TextResult{RangeOf(read->data, in.view_range[0], in.view_range[1]), false};
}

// One block, a refusal, or nothing when the file is not media.
std::optional<base::Result<ContentBlocks>> ReadMedia(const std::string& abs, const struct stat& st,
                                                     const AgentToolContext& env,
                                                     const ReadInput& in) {
  const std::string& path = in.file_path;
  if (!IsMediaExtension(path)) return std::nullopt;
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refusal(ReadFailure(path, base::PathError("open", abs, errno)));
  auto head = ReadAtMost(fd, kSniffBytes, kSniffBytes - 1, abs);
  ::close(fd);
  if (!head) return Refusal(ReadFailure(path, head.error()));
  const std::string media(SniffMediaType(head->data));
  if (media.empty()) return std::nullopt;

  std::optional<int64_t> limit;
  if (media == "application/pdf") {
    limit = EffectiveLimit(env.max_pdf_bytes, kDefaultPDFBytes);
  } else if (auto b64 = EffectiveLimit(env.max_image_base64_bytes, kDefaultImageBase64Bytes)) {
    limit = *b64 / 4 * 3;
  }
  if (env.max_file_bytes > 0 && (!limit || env.max_file_bytes < *limit)) {
    limit = env.max_file_bytes;
  }
  if (!in.view_range.empty()) {
    return Refusal("read: view_range is not supported for image/PDF files");
  }
  if (limit && st.st_size > *limit) {
    return Refusal("read: " + path + " is " + std::to_string(st.st_size) + " bytes, exceeds " +
                   std::to_string(*limit) + "-byte limit for image/PDF files.");
  }
  auto read = ReadFileAtMost(abs, st.st_size, limit.value_or(0), limit.has_value());
  if (!read) return Refusal(ReadFailure(path, read.error()));
  if (read->over_limit) {
    return Refusal("read: " + path + " holds more than the " + std::to_string(*limit) +
                   "-byte limit for image/PDF files.");
  }
  api::BetaToolResultBlockParamContentUnion block;
  if (media == "application/pdf") {
    block.of_document.emplace();
    block.of_document->source.of_base64.emplace();
    block.of_document->source.of_base64->data = json::Base64Encode(read->data);
  } else {
    block.of_image.emplace();
    block.of_image->source.of_base64.emplace();
    block.of_image->source.of_base64->data = json::Base64Encode(read->data);
    block.of_image->source.of_base64->media_type = media;
  }
  ContentBlocks blocks;
  blocks.push_back(std::move(block));
  return blocks;
}

}  // namespace

std::string_view SniffMediaType(std::string_view head) {
  if (head.starts_with("%PDF-")) return "application/pdf";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.size() >= 14 && head.starts_with("RIFF") && head.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  return "";
}

base::Result<BoundedRead> ReadAtMost(int fd, int64_t size_hint, int64_t limit,
                                     const std::string& path) {
  base::FdSource in(fd, path);
  KIV_ASSIGN_OR_RETURN(std::string data,
                       base::ReadUpTo(in, static_cast<size_t>(limit) + 1,
                                      static_cast<size_t>(std::max<int64_t>(size_hint, 0))));
  const bool over_limit = static_cast<int64_t>(data.size()) > limit;
  return BoundedRead{std::move(data), over_limit};
}

base::Result<BoundedRead> ReadFileAtMost(const std::string& path, int64_t size, int64_t limit,
                                         bool limited) {
  if (!limited) {
    KIV_ASSIGN_OR_RETURN(auto all, base::ReadFile(path));
    return BoundedRead{std::move(all), false};
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  auto read = ReadAtMost(fd, size, limit, path);
  ::close(fd);
  return read;
}

base::Result<ContentBlocks> ExecRead(const base::Context&, std::string_view raw,
                                     const AgentToolContext& env) {
  KIV_ASSIGN_OR_RETURN(const ReadInput in, ParseInput(kReadTool, raw));
  auto abs = ResolveReadablePath(env, in.file_path);
  if (!abs) return Refusal("read: " + abs.error().message());
  if (!in.view_range.empty() && in.view_range.size() != 2) {
    return Refusal("read: view_range must be [start_line, end_line]");
  }
  struct stat st;
  if (::stat(abs->c_str(), &st) != 0) {
    return Refusal(ReadFailure(in.file_path, base::PathError("stat", *abs, errno)));
  }
  if (!S_ISREG(st.st_mode)) return Refusal("read: " + in.file_path + " is not a regular file");
  if (auto media = ReadMedia(*abs, st, env, in)) return std::move(*media);
  TextResult text = ReadText(*abs, st, env, in);
  if (text.is_error) return Refusal(std::move(text.text));
  if (!json::IsValidUTF8(text.text)) {
    return Refusal("read: " + in.file_path +
                   ": not valid UTF-8 text, and not a PNG, JPEG, GIF, WebP or PDF file with its "
                   "usual extension. The view_range parameter can still read lines that are "
                   "valid UTF-8.");
  }
  return TextBlock(std::move(text.text));
}

}  // namespace kiv::agenttools
