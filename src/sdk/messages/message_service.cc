#include "kiv/sdk/messages/message_service.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <kiv/api/ops.h>
#include <kiv/sdk/invoke.h>

namespace kiv::sdk {
template class sse::Stream<Owned<api::MessageStreamEventUnion>>;
template class sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>>;
}  // namespace kiv::sdk

namespace kiv::sdk::messages {
namespace {

// Models on which "thinking.type=enabled" still works but is deprecated.
constexpr std::array<std::string_view, 2> kThinkingDeprecatedModels = {
    "vorune-opus-4-6",
    "vorune-sonnet-4-6",
};

constexpr std::string_view kAdaptiveThinkingDocs =
    "https://docs.quorvelid.com/en/docs/build-with-vorune/adaptive-thinking";

// The call of a Messages request record. Its span needs no hooks of its own: the pipeline
// reads the span's request attributes and content from the body as sent, and the reply's from
// the reply or the stream's events (sdk/tracing.cc).
template <class Params>
Call MessagesCall(const Params& params, const RequestOptions& options) {
  return ParamsCall({}, params, options, /*json_body=*/true);
}

// The pieces of a create call that do not depend on the parameter type, so that the standard
// and beta services share them. `Params` is a generated create record: it has `model`,
// `max_tokens` and a `thinking` union with `of_enabled`.
template <class Params>
Call CreateCall(const Params& params, const RequestOptions& options, FILE* warnings) {
  WarnOfDeprecatedThinking(warnings, static_cast<bool>(params.thinking.of_enabled), params.model);
  return MessagesCall(params, options);
}

// A whole reply of type Reply (Message, or the beta twin).
// `model_limit` gives a model's own non-streaming output limit (the shared model table).
template <class Reply, class Params>
base::Result<Owned<Reply>> CreateMessage(const base::Context& context, const api::OpSpec& op,
                                         const RequestOptions& service, const Params& params,
                                         const RequestOptions& options, FILE* warnings,
                                         const ModelTokenLimit& model_limit) {
  Call call = CreateCall(params, options, warnings);
  KIV_RETURN_IF_ERROR(
      AddNonStreamingTimeout(op, service, call, params.max_tokens, params.model, model_limit));
  return InvokeRecord<Reply>(context, op, service, call);
}

// The events of a streamed reply; a failed request is a stream whose Err is the failure.
template <class Event, class Params>
sse::Stream<Owned<Event>> CreateMessageStream(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Params& params,
                                              const RequestOptions& options, FILE* warnings) {
  Call call = CreateCall(params, options, warnings);
  call.options.push_back(option::WithJSONSet("stream", "true"));
  std::shared_ptr<Reply> reply;
  base::Status status = Invoke(context, op, service, call, DecodeTarget::Raw(&reply));
  return sse::NewStream<Owned<Event>>(std::move(reply), std::move(status));
}

template <class Count, class Params>
base::Result<Owned<Count>> CountMessageTokens(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Params& params,
                                              const RequestOptions& options) {
  return InvokeRecord<Count>(context, op, service, MessagesCall(params, options));
}

}  // namespace

base::Result<Owned<api::Message>> MessageService::New(const base::Context& context,
                                                      const api::MessageNewParams& params,
                                                      const RequestOptions& options) const {
  return CreateMessage<api::Message>(context, api::kOpMessageServiceNew, options_, params, options,
                                     warnings_, model_limit_);
}

sse::Stream<Owned<api::MessageStreamEventUnion>> MessageService::NewStreaming(
    const base::Context& context, const api::MessageNewParams& params,
    const RequestOptions& options) const {
  return CreateMessageStream<api::MessageStreamEventUnion>(
      context, api::kOpMessageServiceNewStreaming, options_, params, options, warnings_);
}

base::Result<Owned<api::MessageTokensCount>> MessageService::CountTokens(
    const base::Context& context, const api::MessageCountTokensParams& params,
    const RequestOptions& options) const {
  return CountMessageTokens<api::MessageTokensCount>(context, api::kOpMessageServiceCountTokens,
                                                     options_, params, options);
}

base::Result<Owned<api::BetaMessage>> BetaMessageService::New(
    const base::Context& context, const api::BetaMessageNewParams& params,
    const RequestOptions& options) const {
  return CreateMessage<api::BetaMessage>(context, api::kOpBetaMessageServiceNew, options_, params,
                                         options, warnings_, model_limit_);
}

sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>> BetaMessageService::NewStreaming(
    const base::Context& context, const api::BetaMessageNewParams& params,
    const RequestOptions& options) const {
  return CreateMessageStream<api::BetaRawMessageStreamEventUnion>(
      context, api::kOpBetaMessageServiceNewStreaming, options_, params, options, warnings_);
}

base::Result<Owned<api::BetaMessageTokensCount>> BetaMessageService::CountTokens(
    const base::Context& context, const api::BetaMessageCountTokensParams& params,
    const RequestOptions& options) const {
  return CountMessageTokens<api::BetaMessageTokensCount>(
      context, api::kOpBetaMessageServiceCountTokens, options_, params, options);
}

base::Status AddNonStreamingTimeout(const api::OpSpec& op, const RequestOptions& service,
                                    Call& call, int64_t max_tokens, std::string_view model,
                                    const ModelTokenLimit& model_limit) {
  KIV_ASSIGN_OR_RETURN(
      auto timeout, CalculateNonStreamingTimeout(max_tokens, model,
                                                 OperationOptions(op, service, call), model_limit));
  call.options.push_back(option::WithRequestTimeout(timeout));
  return {};
}

bool IsThinkingDeprecated(std::string_view model) {
  for (std::string_view m : kThinkingDeprecatedModels) {
    if (m == model) return true;
  }
  return false;
}

void WarnOfDeprecatedThinking(FILE* warnings, bool enabled, std::string_view model) {
  if (warnings == nullptr || !enabled || !IsThinkingDeprecated(model)) return;
  std::string warning = ThinkingDeprecationWarning(model);
  (void)std::fwrite(warning.data(), 1, warning.size(), warnings);
}

std::string ThinkingDeprecationWarning(std::string_view model) {
  std::string out = "Warning: Using Vorune with ";
  out += model;
  out +=
      " and 'thinking.type=enabled' is deprecated. Use 'thinking.type=adaptive' instead which "
      "results in better model performance in our testing: ";
  out += kAdaptiveThinkingDocs;
  out += '\n';
  return out;
}

}  // namespace kiv::sdk::messages
