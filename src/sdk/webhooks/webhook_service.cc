/*
 * Turns a webhook body into an event, with or without checking its signature first. The checked
 * path merges the options, builds a Verifier from the resulting key and decodes only after Verify
 * has passed; both paths end in the same Decode.
 */
#include "kiv/sdk/webhooks/webhook_service.h"

#include <string>

#include <kiv/json/scanner.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/webhooks/verify.h>

namespace kiv::sdk {
namespace {

// The body as the reply decoder reads it: text that is not JSON is an error, but the event
// still holds every value before the fault.
base::Status Decode(std::string_view body, std::optional<WebhookEvent>* event) {
  // The document is parsed from its own copy of the body, so the event does not depend on the
  // caller's buffer.
  event->emplace(std::make_shared<const json::Document>(json::Document::Parse(std::string(body))));
  return json::Validate(body);
}

}  // namespace

base::Status BetaWebhookService::UnwrapAt(std::string_view body, const http::Headers& headers,
                                          base::Time now, std::optional<WebhookEvent>* event,
                                          const RequestOptions& options) const {
  // Cleared before anything can fail, so that an event left from an earlier delivery is not taken
  // for this one.
  event->reset();
  RequestOptions all = options_;
  all.insert(all.end(), options.begin(), options.end());
  KIV_ASSIGN_OR_RETURN(RequestConfig config, PreRequestOptions(all));
  if (config.webhook_key.empty()) {
    return base::Fail("The WebhookKey option must be set in order to verify webhook headers");
  }
  KIV_ASSIGN_OR_RETURN(webhooks::Verifier verifier,
                       webhooks::Verifier::FromKey(config.webhook_key));
  KIV_RETURN_IF_ERROR(verifier.Verify(body, headers, now));
  return Decode(body, event);
}

base::Status BetaWebhookService::ParseUnverified(std::string_view body,
                                                 std::optional<WebhookEvent>* event,
                                                 const RequestOptions&) const {
  return Decode(body, event);
}

}  // namespace kiv::sdk
