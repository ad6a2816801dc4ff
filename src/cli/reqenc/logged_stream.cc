/*
 * Wraps a reply body so that reading it also logs it. Read fills the caller's buffer from the
 * inner body, copies the new bytes into held_, and lets Flush redact and log them before it
 * returns. The media type decides whether pieces wait for a line end or go out at once. The count
 * or error from the inner read is returned as it came.
 */
#include "cli/reqenc/logged_stream.h"

#include <mutex>

#include <kiv/base/ascii.h>

namespace kiv::reqenc {
namespace {

std::string MediaOf(std::string_view content_type) {
  // With no ';' the find gives npos and the whole text is kept. "Text/Event-Stream; charset=utf-8"
  // becomes "text/event-stream".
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

  // Logs the unfinished line of a body dropped before its end. After a normal end held_ is empty,
  // and Flush(0) writes no record.
  ~LoggedStreamBody() override { Flush(held_.size()); }

  base::Result<size_t> Read(char* buf, size_t len) override {
    auto n = inner_->Read(buf, len);
    // Taken after the inner read, so a read that waits for data does not hold the lock.
    std::lock_guard lock(mu_);
    if (!n || *n == 0) {
      Flush(held_.size());
      return n;
    }
    const size_t before = held_.size();
    held_.append(buf, *n);
    if (!whole_lines_) {
      Flush(held_.size());
      return n;
    }
    // Only the new bytes are searched: what was held has no line end.
    size_t end = std::string_view(held_).substr(before).rfind('\n');
    // `end` counts from the new bytes, hence the added `before`. With "ab" held and "c\nd" read,
    // before is 2 and end is 1, so 4 bytes ("abc\n") are written and "d" stays.
    if (end != std::string::npos) Flush(before + end + 1);
    while (held_.size() > kMaxHeldLineBytes) Flush(kMaxHeldLineBytes, /*cut=*/true);
    return n;
  }

  void Close() override { inner_->Close(); }

 private:
  // Writes the first `n` held bytes as one record; `cut` when they end inside a line.
  void Flush(size_t n, bool cut = false) {
    if (n == 0) return;
    // The view points into held_, so the redaction has to run before the erase.
    std::string piece = redact_(std::string_view(held_).substr(0, n));
    held_.erase(0, n);
    if (cut) piece += "\n" + std::string(kLineCutMarker);
    log_("Response Body (" + label_ + "):\n" + piece + "\n");
  }

  std::unique_ptr<http::Body> inner_;
  bool whole_lines_;
  std::string label_;
  std::function<void(std::string_view)> log_;
  std::function<std::string(std::string_view)> redact_;
  std::mutex mu_;
  // Between reads this is empty for the binary stream, else the start of one unfinished line, at
  // most kMaxHeldLineBytes long.
  std::string held_;
};

}  // namespace

bool IsStreamMediaType(std::string_view content_type) {
  std::string media = MediaOf(content_type);
  return media == "text/event-stream" || media == "application/x-ndjson" ||
         media == "application/jsonl" || media == "application/x-jsonlines" ||
         media == "application/vnd.amazon.eventstream";
}

TextFraming StreamFraming(std::string_view content_type) {
  std::string media = MediaOf(content_type);
  if (media == "text/event-stream") return TextFraming::kEvents;
  if (media == "application/vnd.amazon.eventstream") return TextFraming::kWhole;
  // Also the answer for types that are no stream at all, so check IsStreamMediaType first.
  return TextFraming::kLines;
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
