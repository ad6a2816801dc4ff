// The receiving side of the service's webhooks: verifies a delivery's signature with the client's
// webhook key and decodes its body. Sends nothing.
#ifndef KIV_SDK_WEBHOOKS_WEBHOOK_SERVICE_H_
#define KIV_SDK_WEBHOOKS_WEBHOOK_SERVICE_H_

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <kiv/api/organization_webhook_events.h>
#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/http/headers.h>
#include <kiv/json/document.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

// A decoded delivery together with the parsed body that holds its text.
class WebhookEvent {
 public:
  explicit WebhookEvent(std::shared_ptr<const json::Document> document)
      : document_(std::move(document)), view_(document_->root()) {}
  const api::UnwrapWebhookEvent& operator*() const { return view_; }
  const api::UnwrapWebhookEvent* operator->() const { return &view_; }
  std::string_view RawJSON() const { return view_.RawJSON(); }

 private:
  std::shared_ptr<const json::Document> document_;
  api::UnwrapWebhookEvent view_;
};

// Verifying and reading change nothing in the service: calls may overlap on any number of
// threads.
class BetaWebhookService {
 public:
  explicit BetaWebhookService(RequestOptions options) : options_(std::move(options)) {}

  const RequestOptions& options() const { return options_; }

  // Verifies the delivery with the webhook key (the last WithWebhookKey among the service's and
  // the call's options; only pre-request options are applied) and then decodes the body into
  // `*event`. A delivery that fails verification is never decoded and leaves `*event` empty;
  // a verified body that is not JSON leaves the event as far as it decodes and the error.
  base::Status Unwrap(std::string_view body, const http::Headers& headers,
                      std::optional<WebhookEvent>* event,
                      const RequestOptions& options = {}) const {
    return UnwrapAt(body, headers, base::Time::Now(), event, options);
  }
  // Unwrap with the receiver's clock given.
  base::Status UnwrapAt(std::string_view body, const http::Headers& headers, base::Time now,
                        std::optional<WebhookEvent>* event,
                        const RequestOptions& options = {}) const;

  // Decodes the body without looking at any key, header or signature. `*event` is always set.
  base::Status ParseUnverified(std::string_view body, std::optional<WebhookEvent>* event,
                               const RequestOptions& options = {}) const;

 private:
  RequestOptions options_;
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_WEBHOOKS_WEBHOOK_SERVICE_H_
