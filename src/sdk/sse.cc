#include "sdk/sse.h"

#include "sdk/api_error.h"

namespace kiv::sdk::sse {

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
  return false;
}

std::optional<base::Error> RichErrorDecoder::NewApiError(std::string_view data) const {
  auto error = std::make_shared<ApiError>();
  if (reply_) {
    error->request = reply_->request;
    error->status_code = reply_->response.status;
    error->request_id = std::string(reply_->response.headers.Get("request-id"));
    error->workspace_id = std::string(reply_->response.headers.Get("quorvelid-workspace-id"));
  }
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

}  // namespace kiv::sdk::sse
