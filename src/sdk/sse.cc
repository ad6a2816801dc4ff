/*
 * Splits a reply body into server-sent events and hands on the data of those that carry a value.
 * NewDecoder picks the decoder, which reads the body through its line scanner, and StreamEvents
 * pulls events from it one at a time. An "error" event goes back to the decoder's NewApiError to
 * become the stream's error. Once an error or the end is recorded, NextData returns null without
 * reading further.
 */
#include "kiv/sdk/sse.h"

#include <kiv/sdk/api_error.h>

namespace kiv::sdk::sse {

// The scanner is built from reply_, since the parameter has already been moved from; the reply
// must not be null, which NewDecoder checks.
EventStreamDecoder::EventStreamDecoder(std::shared_ptr<Reply> reply)
    : reply_(std::move(reply)), scanner_(reply_->response.body.get()) {}

void EventStreamDecoder::Close() {
  if (reply_ && reply_->response.body) reply_->response.body->Close();
}

bool EventStreamDecoder::Next() {
  std::string type, data;
  std::string_view line;
  while (scanner_.Scan(&line)) {
    if (line.empty()) {
      if (type.empty() && data.empty()) continue;  // ends nothing
      event_ = Event{std::move(type), std::move(data)};
      return true;
    }
    // A line without a colon is all field name, so "data" alone appends just a line feed.
    size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field.empty()) continue;  // a comment
    if (field == "data") {
      data.append(value);
      data += '\n';
    } else if (field == "event") {
      type = std::string(value);
    }
  }
  // The type and data are locals, so an event whose closing blank line never arrived is dropped.
  return false;
}

std::optional<base::Error> RichErrorDecoder::NewApiError(std::string_view data) const {
  auto error = std::make_shared<ApiError>();
  if (reply_) {
    error->request = reply_->request;
    error->status_code = reply_->response.status;
    error->request_id = std::string(reply_->response.headers.Get("request-id"));
    error->workspace_id = std::string(reply_->response.headers.Get("quorvelid-workspace-id"));
    // The reply as it stood when the stream opened; its body is the stream being read.
    ReplySnapshot snapshot;
    snapshot.status = reply_->response.status;
    snapshot.status_text = reply_->response.status_text;
    snapshot.proto = reply_->response.proto;
    snapshot.headers = reply_->response.headers;
    error->response = std::move(snapshot);
  }
  // Data that does not parse still gives an error, a plain one without the reply, so this override
  // never returns nullopt.
  if (auto s = error->UnmarshalJSON(std::string(data)); !s) {
    return base::Error("received error while streaming: " + std::string(data));
  }
  return MakeApiError(std::move(error));
}

std::unique_ptr<Decoder> NewDecoder(std::shared_ptr<Reply> reply) {
  if (!reply || !reply->response.body) return nullptr;
  if (reply->request) return std::make_unique<RichErrorDecoder>(std::move(reply));
  return std::make_unique<EventStreamDecoder>(std::move(reply));
}

StreamEvents::StreamEvents(std::unique_ptr<Decoder> decoder, std::optional<base::Error> err)
    : decoder_(std::move(decoder)), err_(std::move(err)) {}

StreamEvents::StreamEvents(StreamEvents&& other) noexcept = default;
StreamEvents& StreamEvents::operator=(StreamEvents&& other) noexcept = default;

StreamEvents::~StreamEvents() { Close(); }

void StreamEvents::Close() {
  if (decoder_) decoder_->Close();
}

const std::string* StreamEvents::NextData() {
  if (err_ || done_) return nullptr;
  if (!decoder_) {
    done_ = true;
    return nullptr;
  }
  while (decoder_->Next()) {
    const Event& e = decoder_->Current();
    if (e.type.empty() || e.type == "ping") continue;
    if (e.type == "error") {
      std::string_view data = TrimData(e.data);
      if (auto api = decoder_->NewApiError(data)) {
        err_ = std::move(*api);
      } else {
        err_ = base::Error("received error while streaming: " + std::string(data));
      }
      return nullptr;
    }
    if (TrimData(e.data).empty()) continue;
    // The pointer leads into the decoder's current event, so it holds only until the next event is
    // read.
    return &e.data;
  }
  err_ = decoder_->Err();
  done_ = true;
  return nullptr;
}

}  // namespace kiv::sdk::sse
