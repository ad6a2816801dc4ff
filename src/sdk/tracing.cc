/*
 * Runs the sending of an API call inside a telemetry span. SendInSpan gathers the start attributes
 * from the RequestConfig, sends under a context that carries the span, adds attributes from a
 * buffered reply, and ends the span at once or, for a raw reply, when its body ends. The options
 * defined here only write to the config's open_telemetry record, so they must be applied before
 * SendInSpan runs. OpenTelemetryOptions reads the same settings from a list of options without
 * sending anything.
 */
#include "kiv/sdk/tracing.h"

#include <kiv/sdk/api_error.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>
#include <kiv/telemetry/internal_spans.h>
#include <kiv/telemetry/messages_span.h>
#include <kiv/telemetry/span_tables.h>

namespace kiv::sdk {
namespace {

// The API's own error type comes first, then the status code as text: 503 without a type gives
// "503". The result is empty for an error that is no ApiError, and for an untyped one whose status
// is below 400, as when a stream opened with 200.
std::string ApiErrorType(const base::Error& error) {
  const ApiError* api = error.As<ApiError>();
  if (api == nullptr) return "";
  std::string type = api->Type();
  if (!type.empty()) return type;
  if (api->status_code >= 400) return std::to_string(api->status_code);
  return "";
}

telemetry::Attributes StartAttributes(const RequestConfig& config) {
  const OpenTelemetryConfig& ot = config.open_telemetry;
  telemetry::Attributes out = telemetry::APICallAttributes(ot.attributes, TracingOptions(config));
  if (config.base_url) {
    auto server = telemetry::ServerAttributes(config.base_url->String());
    out.insert(out.end(), server.begin(), server.end());
  }
  out.push_back(telemetry::StringAttr("http.request.method", config.request.method));
  if (!ot.span_route.empty()) out.push_back(telemetry::StringAttr("http.route", ot.span_route));
  for (const auto& [key, value] : ot.attributes) out.push_back(telemetry::StringAttr(key, value));
  telemetry::Guard([&] {
    // Read from the body as it goes out, so only what was sent is recorded.
    auto sent = telemetry::MessagesRequestAttributes(ot.span_name, config.request.body);
    out.insert(out.end(), sent.begin(), sent.end());
  });
  if (ot.span_request_attributes) {
    telemetry::Guard([&] {
      auto extra = ot.span_request_attributes();
      out.insert(out.end(), extra.begin(), extra.end());
    });
  }
  telemetry::Guard([&] {
    // The operation's own target: a caller who takes the raw reply of a plain call did not
    // make the request stream.
    bool stream = ot.response_body_into.kind() == DecodeTarget::Kind::kRaw;
    auto table = telemetry::SpanRequestAttributes(ot.span_name, config.request.headers, stream);
    out.insert(out.end(), table.begin(), table.end());
  });
  return out;
}

}  // namespace

telemetry::Options TracingOptions(const RequestConfig& config) {
  telemetry::Options o;
  o.platform = config.open_telemetry.platform;
  o.provider_name = config.open_telemetry.provider_name;
  o.conversation_id = config.open_telemetry.conversation_id;
  o.environment = config.environment;
  return o;
}

telemetry::Options OpenTelemetryOptions(const base::Context& context,
                                        const RequestOptions& options) {
  // This throwaway config exists only so that the options are applied and their telemetry settings
  // can be read; if it cannot be built, telemetry is turned off and the error is not reported.
  RequestParams params;
  params.bytes = "{}";
  auto config = NewRequestConfig(context, "POST", "", params, DecodeTarget(), options);
  if (!config) {
    telemetry::Options off;
    off.enabled = false;
    return off;
  }
  return TracingOptions(*config);
}

RequestOption WithSpanRequestAttributes(std::function<telemetry::Attributes()> attributes) {
  return RequestOption::FromFunc(
      [attributes = std::move(attributes)](RequestConfig& c) -> base::Status {
        // Copied rather than moved, so one option can be applied to several configs. The function
        // itself runs when a span's attributes are built, and a later option of this kind replaces
        // it.
        c.open_telemetry.span_request_attributes = attributes;
        return {};
      });
}

RequestOption WithOpenTelemetryConversationID(std::string id) {
  return RequestOption::FromFunc([id = std::move(id)](RequestConfig& c) -> base::Status {
    c.open_telemetry.conversation_id = id;
    return {};
  });
}

base::Status SendInSpan(RequestConfig& config, const SendFunc& send) {
  // A static initializer runs once, even when first calls overlap; the comma expression gives it a
  // value to hold.
  static const bool hooked = (telemetry::SetApiErrorTypeHook(&ApiErrorType), true);
  (void)hooked;
  const OpenTelemetryConfig& ot = config.open_telemetry;
  std::shared_ptr<telemetry::APICall> call = telemetry::StartAPICallSpan(
      config.context, ot.span_name, [&config] { return StartAttributes(config); },
      TracingOptions(config));
  if (!call) return send(config.context, nullptr);

  const bool messages_create = ot.span_name == "quorvelid.messages.create";
  // Shared, because the stream observer takes it along and may outlast this function.
  auto request = std::make_shared<telemetry::MessagesCreateRequest>();
  if (messages_create) {
    telemetry::SetMessagesCreateRequestContent(*call, *request, config.request.body);
  }
  SpanRecord record{call, std::nullopt};
  base::Status status = send(telemetry::ContextWithSpan(config.context, call->span), &record);
  // A reply a caller's option redirected is not the operation's result: it names no created
  // object and gives no reply attributes.
  const bool own_target = config.response_body_into.kind() != DecodeTarget::Kind::kNone &&
                          config.response_body_into.SameAs(ot.response_body_into);
  if (status && record.buffered_body && own_target) {
    if (ot.created_id_hook) {
      telemetry::Guard([&] {
        if (auto id = ot.created_id_hook(*record.buffered_body)) {
          call->span->SetAttribute(telemetry::StringAttr(id->first, id->second));
        }
      });
    }
    telemetry::Guard([&] { telemetry::SetSpanResponseAttributes(*call, *record.buffered_body); });
    if (messages_create) {
      telemetry::SetMessagesCreateResponseAttributes(*call, *request, *record.buffered_body);
    }
  }
  // This looks at the target in effect, not the operation's own, since a caller who redirected the
  // reply to a raw one may still be reading its body after this returns.
  const bool raw = config.response_body_into.kind() == DecodeTarget::Kind::kRaw;
  std::shared_ptr<Reply>* reply = raw ? config.response_body_into.raw() : nullptr;
  // Just one branch ends the span. A failed send, or a raw target left without a reply, has no
  // body to wait for and ends it here.
  if (status && reply != nullptr && *reply) {
    telemetry::StreamObserver observer;
    if (messages_create) {
      telemetry::Guard([&] { observer = telemetry::MessagesStreamObserver(call, request); });
    }
    telemetry::EndAPICallSpanWhenBodyEnds(call, (*reply)->response, std::move(observer));
  } else {
    telemetry::EndAPICallSpan(*call, status ? nullptr : &status.error());
  }
  return status;
}

}  // namespace kiv::sdk
