#include "kiv/agenttools/bash_output.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <kiv/agenttools/paths.h>
#include <kiv/base/fd.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/json/utf8.h>

namespace kiv::agenttools {
namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

int ParseStatus(std::string_view text) {
  int value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return -1;
  return value;
}

size_t CountLineFeeds(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// The length in bytes of the longest prefix of `s` within `units` UTF-16 code units, and
// whether the whole text fits.
std::pair<size_t, bool> Utf16Prefix(std::string_view s, size_t units) {
  size_t used = 0, bytes = 0;
  std::string_view rest = s;
  while (!rest.empty()) {
    json::DecodedRune r = json::DecodeRune(rest);
    size_t cost = r.rune >= 0x10000 ? 2 : 1;
    if (used + cost > units) return {bytes, false};
    used += cost;
    bytes += r.width;
    rest.remove_prefix(r.width);
  }
  return {bytes, true};
}

const RE2& AnsiCSIPattern() {
  static const RE2* pattern = new RE2("\x1b\\[[0-9;?]*[ -/]*[@-~]");
  return *pattern;
}

// Removes the last character (whole or partial) of a file that holds exactly `size` bytes.
base::Status DropLastCharacter(int fd, int64_t size) {
  unsigned char tail[4];
  const int64_t at = std::max<int64_t>(0, size - 4);
  ssize_t n = ::pread(fd, tail, static_cast<size_t>(size - at), at);
  if (n != size - at) return base::Fail(base::PathError("read", "", n < 0 ? errno : EIO));
  size_t cut = 0;
  for (size_t i = static_cast<size_t>(n); i-- > 1;) {
    if (!IsContinuation(tail[i])) {
      cut = i;
      break;
    }
  }
  if (::ftruncate(fd, at + static_cast<int64_t>(cut)) != 0) {
    return base::Fail(base::PathError("truncate", "", errno));
  }
  return {};
}

}  // namespace

BashStream::~BashStream() { CloseSpill(); }

void BashStream::CloseSpill() {
  if (rest_fd_ >= 0) ::close(rest_fd_);
  rest_fd_ = -1;
}

void BashStream::Feed(std::string_view chunk, std::string_view sentinel) {
  if (ended_) return;
  pending_.append(chunk);
  size_t at = pending_.find(sentinel);
  if (at != std::string::npos) {
    size_t nl = pending_.find('\n', at + sentinel.size());
    if (nl == std::string::npos) return;
    status_ = ParseStatus(
        std::string_view(pending_).substr(at + sentinel.size(), nl - at - sentinel.size()));
    pending_.resize(at);
    if (!pending_.empty() && pending_.back() == '\n') pending_.pop_back();
    ended_ = true;
    return;
  }
  const size_t hold = sentinel.size() + 1;
  if (pending_.size() <= hold) return;
  size_t cut = pending_.size() - hold;
  for (int back = 0;
       back < 3 && cut > 0 && IsContinuation(static_cast<unsigned char>(pending_[cut])); ++back) {
    --cut;
  }
  std::string committed = pending_.substr(0, cut);
  pending_.erase(0, cut);
  Keep(committed);
}

void BashStream::CommitPending() {
  std::string committed = std::move(pending_);
  pending_.clear();
  Keep(committed);
}

void BashStream::Keep(std::string_view bytes) {
  line_breaks_ += static_cast<int64_t>(CountLineFeeds(bytes));
  if (rest_bytes_ >= kBashSpillBytes || rest_err_) return;
  std::string text = json::ToValidUTF8(bytes);
  if (start_.size() <= kBashHeadBytes) {
    start_ += text;
    return;
  }
  if (rest_fd_ < 0) {
    std::string name = base::path::Join({spill_dir_, "bash-output-XXXXXX"});
    rest_fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (rest_fd_ < 0) {
      rest_err_ = base::PathError("open", name, errno);
    } else {
      ::unlink(name.c_str());  // used through its handle only
    }
  }
  if (rest_fd_ >= 0) {
    if (auto written = base::WriteAll(rest_fd_, text, ""); !written) {
      rest_err_ = written.error();
      CloseSpill();
    }
  }
  rest_bytes_ += static_cast<int64_t>(text.size());
}

bool BashStream::CopySpill(const std::function<bool(std::string_view)>& write) const {
  if (rest_fd_ < 0) return true;
  const int64_t total = rest_bytes_;
  char buf[65536];
  for (int64_t off = 0; off < total;) {
    ssize_t n = ::pread(rest_fd_, buf,
                        static_cast<size_t>(std::min<int64_t>(sizeof buf, total - off)), off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write(std::string_view(buf, static_cast<size_t>(n)))) return true;
    off += n;
  }
  return true;
}

std::string StripAnsi(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, AnsiCSIPattern(), "");
  return out;
}

std::string BashOutput(BashStream& out, BashStream& err, int status, std::string_view note,
                       const SavedFileSource& source) {
  out.CommitPending();
  err.AppendPending(note);
  err.CommitPending();
  BashStream& first = status == 0 ? out : err;
  BashStream& second = status == 0 ? err : out;
  const std::string sep = err.start().empty() ? "" : "\n";
  std::string joined = first.start() + sep + second.start();

  auto [head_bytes, fits] = Utf16Prefix(joined, kBashShownUnits);
  if (fits) {
    std::string shown = StripAnsi(joined);
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    out.CloseSpill();
    err.CloseSpill();
    return shown;
  }
  std::string_view head = std::string_view(joined).substr(0, head_bytes);
  const int64_t truncated = first.line_breaks() + (sep.empty() ? 0 : 1) + second.line_breaks() -
                            static_cast<int64_t>(CountLineFeeds(head)) + 1;
  std::string save_note;
  if (!out.failed() && !err.failed()) {
    base::Result<SavedFile> file = source();
    if (file) {
      // Copies at most one byte more than is kept, to learn whether there was more.
      const int64_t cap = kBashSavedBytes + 1;
      int64_t copied = 0;
      std::optional<base::Error> failure;
      auto write = [&](std::string_view data) {
        if (failure || copied >= cap) return false;
        data = data.substr(0, static_cast<size_t>(std::min<int64_t>(
                                  static_cast<int64_t>(data.size()), cap - copied)));
        if (auto w = base::WriteAll(file->fd, data, ""); !w) {
          failure = w.error();
          return false;
        }
        copied += static_cast<int64_t>(data.size());
        return copied < cap;
      };
      write(first.start());
      bool read_ok = first.CopySpill(write);
      write(sep);
      write(second.start());
      read_ok = second.CopySpill(write) && read_ok;
      if (!read_ok && !failure) failure = base::Error("read spill file");
      std::string label = "Full output";
      if (!failure && copied >= cap) {
        label = "First 32 MiB of output";
        if (auto dropped = DropLastCharacter(file->fd, copied); !dropped) {
          failure = dropped.error();
        }
      }
      if (failure) {
        if (::ftruncate(file->fd, 0) != 0) {
          // Nothing more can be done about a file that cannot even be emptied.
        }
      } else {
        save_note = label + " saved to: " + file->path +
                    " \xE2\x80\x94 use read with view_range to read specific portions. ";
      }
      ::close(file->fd);
    }
  }
  out.CloseSpill();
  err.CloseSpill();
  return StripAnsi(head) + "\n\n... [" + std::to_string(truncated) + " lines truncated] " +
         save_note + "...";
}

}  // namespace kiv::agenttools
