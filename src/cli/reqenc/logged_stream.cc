#include "cli/reqenc/logged_stream.h"

#include <mutex>

#include "base/ascii.h"

namespace kiv::reqenc {
namespace {

std::string MediaOf(std::string_view content_type) {
  return base::AsciiLower(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
}

class LoggedStreamBody : public http::Body {
 public:
  LoggedStreamBody(std::unique_ptr<http::Body> inner, bool whole_lines, std::string label,
                   std::function<void(std::string_view)> log,
                   std::function<std::string(std::string_view)> redact)
      : inner_(std::move(inner)),
        whole_lines_(whole_lines),
        label_(std::move(label)),
        log_(std::move(log)),
        redact_(std::move(redact)) {}

  ~LoggedStreamBody() override { Flush(held_.size()); }

  base::Result<size_t> Read(char* buf, size_t len) override {
    auto n = inner_->Read(buf, len);
    std::lock_guard lock(mu_);
    if (!n || *n == 0) {
      Flush(held_.size());
      return n;
    }
    held_.append(buf, *n);
    if (!whole_lines_) {
      Flush(held_.size());
      return n;
    }
    // A line is held until it is whole, however long: a secret cut in two would pass the
    // redaction. The caller's reader holds as much to read it.
    size_t end = held_.rfind('\n');
    if (end != std::string::npos) Flush(end + 1);
    return n;
  }

  void Close() override { inner_->Close(); }

 private:
  // Writes the first `n` held bytes as one record.
  void Flush(size_t n) {
    if (n == 0) return;
    std::string piece = redact_(std::string_view(held_).substr(0, n));
    held_.erase(0, n);
    log_("Response Body (" + label_ + "):\n" + piece + "\n");
  }

  std::unique_ptr<http::Body> inner_;
  bool whole_lines_;
  std::string label_;
  std::function<void(std::string_view)> log_;
  std::function<std::string(std::string_view)> redact_;
  std::mutex mu_;
  std::string held_;
};

}  // namespace

bool IsStreamMediaType(std::string_view content_type) {
  std::string media = MediaOf(content_type);
  return media == "text/event-stream" || media == "application/x-ndjson" ||
         media == "application/jsonl" || media == "application/x-jsonlines" ||
         media == "application/vnd.amazon.eventstream";
}

std::unique_ptr<http::Body> NewLoggedStreamBody(
    std::unique_ptr<http::Body> inner, std::string_view content_type, std::string label,
    std::function<void(std::string_view)> log,
    std::function<std::string(std::string_view)> redact) {
  // The binary framing of AWS has no lines: each piece is written as it comes.
  bool whole_lines = MediaOf(content_type) != "application/vnd.amazon.eventstream";
  return std::make_unique<LoggedStreamBody>(std::move(inner), whole_lines, std::move(label),
                                            std::move(log), std::move(redact));
}

}  // namespace kiv::reqenc
