/*
 * Implements the operations on the per-call record: setting its reply target, applying options,
 * copying it for a follow-up request and carrying its qualifiers through a context. Options edit
 * the record in place, so their order decides the outcome.
 */
#include "kiv/sdk/request_config.h"

#include <utility>

namespace kiv::sdk {
namespace {

// The address is the key under which the qualifier map travels in a context.
const char kQualifiersKey = 0;

}  // namespace

// The copy has to come before the move, which may leave `target` empty.
void RequestConfig::SetResponseBodyInto(DecodeTarget target) {
  open_telemetry.response_body_into = target;
  response_body_into = std::move(target);
}

base::Status RequestConfig::Apply(const RequestOptions& options) {
  for (const RequestOption& option : options) {
    // Edits made by options before a failing one stay in the record; nothing is rolled back.
    KIV_RETURN_IF_ERROR(option.Apply(*this));
  }
  return {};
}

// `request` is copied whole, including a body already attached to it. Members not assigned here,
// such as client_base_url, body, body_reader, body_source and response_into, keep their defaults.
std::optional<RequestConfig> RequestConfig::Clone(const base::Context& new_context) const {
  if (request.has_body && !body_replayable) return std::nullopt;
  RequestConfig c;
  c.max_retries = max_retries;
  c.request_timeout = request_timeout;
  c.wait_before_retry = wait_before_retry;
  c.context = new_context;
  c.request = request;
  c.base_url = base_url;
  c.default_base_url = default_base_url;
  c.custom_http_doer = custom_http_doer;
  c.http_client = http_client;
  c.middlewares = middlewares;
  c.qualifiers = qualifiers;
  c.conservative_retries = conservative_retries;
  c.api_key = api_key;
  c.auth_token = auth_token;
  c.webhook_key = webhook_key;
  c.open_telemetry = open_telemetry;
  c.open_telemetry.created_id_hook = nullptr;
  c.open_telemetry.response_body_into = DecodeTarget();
  c.environment = environment;
  c.body_replayable = body_replayable;
  return c;
}

const base::Environment& RequestConfig::env() const {
  // The static gives the returned reference something lasting to point to when no environment is
  // set.
  static const base::Environment kNone;
  return environment != nullptr ? *environment : kNone;
}

RequestOption ClientEnvironment(base::Environment env) {
  auto shared = std::make_shared<const base::Environment>(std::move(env));
  return RequestOption::FromFunc([shared](RequestConfig& c) -> base::Status {
    c.environment = shared;
    return {};
  });
}

std::shared_ptr<const Qualifiers> QualifiersOf(const OutgoingRequest& request) {
  // The cast is unchecked; it holds because the key is private to this file and
  // WithQualifiersValue stores only this type under it.
  return std::static_pointer_cast<const Qualifiers>(request.context.Value(&kQualifiersKey));
}

base::Context WithQualifiersValue(const base::Context& context,
                                  std::shared_ptr<const Qualifiers> qualifiers) {
  return context.WithValue(&kQualifiersKey, std::move(qualifiers));
}

base::Result<RequestConfig> PreRequestOptions(const RequestOptions& options) {
  RequestConfig config;
  // Overrides the struct's default of 2.
  config.max_retries = 0;
  for (const RequestOption& option : options) {
    if (option.kind() != RequestOption::Kind::kPreRequest) continue;
    KIV_RETURN_IF_ERROR(option.Apply(config));
  }
  return config;
}

}  // namespace kiv::sdk
