/*
 * Hands out a reply body's lines one at a time until the input ends or an error is recorded, and
 * closes the body on destruction.
 */
#include "kiv/sdk/jsonl.h"

#include <utility>

namespace kiv::sdk::jsonl {

StreamLines::StreamLines(std::shared_ptr<Reply> reply, base::Status status) {
  if (!status) {
    err_ = status.error();
  } else if (!reply || !reply->response.body) {
    err_ = base::Error("No streaming response body");
  } else {
    reply_ = std::move(reply);
    // The scanner holds a bare pointer to the body, so `reply_` must be kept as long as it.
    scanner_ = std::make_unique<LineScanner>(reply_->response.body.get());
  }
}

StreamLines::StreamLines(StreamLines&& other) noexcept = default;

StreamLines::~StreamLines() { Close(); }

void StreamLines::Close() {
  if (reply_ && reply_->response.body) reply_->response.body->Close();
}

bool StreamLines::NextLine(std::string_view* line) {
  if (err_ || done_) return false;
  if (!scanner_ || !scanner_->Scan(line)) {
    if (scanner_) err_ = scanner_->err();
    done_ = true;
    return false;
  }
  return true;
}

}  // namespace kiv::sdk::jsonl
