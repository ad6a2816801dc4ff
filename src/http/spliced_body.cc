/*
 * Presents literal bytes with whole files inserted at given offsets as one request body, without
 * loading the files into memory. The source adds up the total size once and hands out readers,
 * which share one constant layout but keep their own positions, so the body can be sent again from
 * the start. A reader alternates between a stretch of literal bytes and the file that follows it.
 */
#include "kiv/http/spliced_body.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <kiv/base/files.h>

namespace kiv::http {
namespace {

// Offsets count in `bytes` alone, not in the spliced output. They must not decrease from file to
// file, nor exceed the length of `bytes`.
struct Layout {
  std::string bytes;
  std::vector<SplicedFile> files;
};

class SplicedReader : public Body {
 public:
  explicit SplicedReader(std::shared_ptr<const Layout> layout) : layout_(std::move(layout)) {}

  base::Result<size_t> Read(char* buf, size_t len) override {
    if (closed_) return base::Fail("http: read on closed body");
    const auto& files = layout_->files;
    while (len > 0) {
      if (next_file_ < files.size() && in_file_) {
        const SplicedFile& file = files[next_file_];
        int64_t left = file.size - file_pos_;
        if (left == 0) {
          in_file_ = false;
          ++next_file_;
          continue;
        }
        // Capped at the recorded size, so bytes appended to the file later are not sent and the
        // total still matches Size().
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(len)));
        // Reading at an explicit offset leaves the descriptor's own position alone, so readers
        // sharing it do not disturb each other.
        ssize_t n = ::pread(*file.fd, buf, want, file_pos_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::Fail(base::PathError("read", file.path, errno));
        if (n == 0) {
          return base::Fail(
              fmt::format("read {}: the file became shorter than its {} bytes "
                          "while it was being sent",
                          file.path, file.size));
        }
        file_pos_ += n;
        return static_cast<size_t>(n);
      }
      // Literal bytes up to the next file's place (or the end).
      size_t stop = next_file_ < files.size() ? files[next_file_].offset : layout_->bytes.size();
      // With "abcd" and a 3-byte file at offset 2, ample reads return "ab", the file's 3 bytes,
      // "cd", then 0; Size() is 7.
      if (pos_ < stop) {
        size_t n = std::min(len, stop - pos_);
        std::memcpy(buf, layout_->bytes.data() + pos_, n);
        pos_ += n;
        return n;
      }
      if (next_file_ >= files.size()) return size_t{0};
      in_file_ = true;
      file_pos_ = 0;
    }
    return size_t{0};
  }

  void Close() override { closed_ = true; }

 private:
  std::shared_ptr<const Layout> layout_;
  size_t pos_ = 0;        // in the literal bytes
  size_t next_file_ = 0;  // the file that comes at or after pos_
  bool in_file_ = false;  // reading that file now
  int64_t file_pos_ = 0;  // in that file
  bool closed_ = false;
};

class SplicedSource : public BodySource {
 public:
  explicit SplicedSource(std::shared_ptr<const Layout> layout) : layout_(std::move(layout)) {
    size_ = static_cast<int64_t>(layout_->bytes.size());
    for (const SplicedFile& file : layout_->files) size_ += file.size;
  }

  int64_t Size() const override { return size_; }
  base::Result<std::unique_ptr<Body>> Open() const override {
    return std::unique_ptr<Body>(std::make_unique<SplicedReader>(layout_));
  }

 private:
  std::shared_ptr<const Layout> layout_;
  int64_t size_ = 0;
};

}  // namespace

std::shared_ptr<const BodySource> NewSplicedBody(std::string bytes,
                                                 std::vector<SplicedFile> files) {
  auto layout = std::make_shared<Layout>(Layout{std::move(bytes), std::move(files)});
  return std::make_shared<SplicedSource>(std::move(layout));
}

}  // namespace kiv::http
