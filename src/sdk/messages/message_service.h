// The Messages services: create, streaming create and token counting, generally available and
// beta. Each call is one operation row sent through Invoke; what is particular to these calls
// is the thinking deprecation warning, the time-out of a non-streaming create (refused when the
// reply could take longer than ten minutes) and the "stream": true of a streaming one.
#ifndef KIV_SDK_MESSAGES_MESSAGE_SERVICE_H_
#define KIV_SDK_MESSAGES_MESSAGE_SERVICE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/beta_messages_message.h"
#include "api/beta_messages_stream.h"
#include "api/messages_message.h"
#include "api/messages_params.h"
#include "api/messages_stream.h"
#include "api/op_spec.h"
#include "api/ops.h"
#include "api/params_beta_request.h"
#include "base/context.h"
#include "base/error.h"
#include "json/record.h"
#include "sdk/client_base.h"
#include "sdk/invoke.h"
#include "sdk/messages/beta_thread.h"
#include "sdk/messages/structured_output.h"
#include "sdk/messages/telemetry_hooks.h"
#include "sdk/options.h"
#include "sdk/owned.h"
#include "sdk/sse.h"

namespace kiv::sdk::messages {

// Whether `model` is one of the models on which enabled thinking is deprecated.
bool IsThinkingDeprecated(std::string_view model);
// The warning text, line end included.
std::string ThinkingDeprecationWarning(std::string_view model);

// The pieces of a create call that do not depend on the parameter type, so that the standard
// and beta services share them. `Params` is a generated create record: it has `model`,
// `max_tokens` and a `thinking` union with `of_enabled`.
template <class Params>
Call CreateCall(const Params& params, const RequestOptions& options, FILE* warnings) {
  if (params.thinking.of_enabled && IsThinkingDeprecated(params.model)) {
    std::string warning = ThinkingDeprecationWarning(params.model);
    (void)std::fwrite(warning.data(), 1, warning.size(), warnings);
  }
  RequestOptions with_hooks;
  with_hooks.push_back(WithSpanRequestAttributes());
  with_hooks.insert(with_hooks.end(), options.begin(), options.end());
  return ParamsCall({}, params, std::move(with_hooks), /*json_body=*/true);
}

// Adds to `call` the time-out of a non-streaming create of a record with `max_tokens` and
// `model`: the one CalculateNonStreamingTimeout gives over every option of the call, the
// client's included, so each attempt is bounded by it and the request announces it. Fails, and
// adds nothing, when the reply could take longer than that allows.
base::Status AddNonStreamingTimeout(const api::OpSpec& op, const RequestOptions& service,
                                    Call& call, int64_t max_tokens, std::string_view model,
                                    const ModelTokenLimit& model_limit = nullptr);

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
  call.options.push_back(WithCreateSpanRecorder());
  std::string body;
  KIV_RETURN_IF_ERROR(Invoke(context, op, service, call, DecodeTarget::Bytes(&body)));
  return Owned<Reply>(std::move(body));
}

// The events of a streamed reply; a failed request is a stream whose Err is the failure.
template <class Event, class Params>
sse::Stream<Owned<Event>> CreateMessageStream(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Params& params,
                                              const RequestOptions& options, FILE* warnings) {
  Call call = CreateCall(params, options, warnings);
  call.options.push_back(option::WithJSONSet("stream", "true"));
  call.options.push_back(WithCreateSpanRecorder());
  std::shared_ptr<Reply> reply;
  base::Status status = Invoke(context, op, service, call, DecodeTarget::Raw(&reply));
  return sse::NewStream<Owned<Event>>(std::move(reply), std::move(status));
}

template <class Count, class Params>
base::Result<Owned<Count>> CountMessageTokens(const base::Context& context, const api::OpSpec& op,
                                              const RequestOptions& service, const Params& params,
                                              const RequestOptions& options) {
  RequestOptions with_hooks;
  with_hooks.push_back(WithSpanRequestAttributes());
  with_hooks.insert(with_hooks.end(), options.begin(), options.end());
  Call call = ParamsCall({}, params, std::move(with_hooks), /*json_body=*/true);
  std::string body;
  KIV_RETURN_IF_ERROR(Invoke(context, op, service, call, DecodeTarget::Bytes(&body)));
  return Owned<Count>(std::move(body));
}

class MessageService {
 public:
  // No options: every call gets only its own.
  MessageService() : MessageService(RequestOptions{}) {}
  explicit MessageService(RequestOptions options, FILE* warnings = stderr,
                          ModelTokenLimit model_limit = nullptr)
      : options_(std::move(options)), warnings_(warnings), model_limit_(std::move(model_limit)) {}

  base::Result<Owned<api::Message>> New(const base::Context& context,
                                        const api::MessageNewParams& params,
                                        const RequestOptions& options = {}) const {
    return CreateMessage<api::Message>(context, api::kOpMessageServiceNew, options_, params,
                                       options, warnings_, model_limit_);
  }
  sse::Stream<Owned<api::MessageStreamEventUnion>> NewStreaming(
      const base::Context& context, const api::MessageNewParams& params,
      const RequestOptions& options = {}) const {
    return CreateMessageStream<api::MessageStreamEventUnion>(
        context, api::kOpMessageServiceNewStreaming, options_, params, options, warnings_);
  }
  base::Result<Owned<api::MessageTokensCount>> CountTokens(
      const base::Context& context, const api::MessageCountTokensParams& params,
      const RequestOptions& options = {}) const {
    return CountMessageTokens<api::MessageTokensCount>(context, api::kOpMessageServiceCountTokens,
                                                       options_, params, options);
  }

  const RequestOptions& options() const { return options_; }

 private:
  RequestOptions options_;
  FILE* warnings_;
  ModelTokenLimit model_limit_;
};

// A reply whose first text block was decoded into the caller's record: `parsed` is that
// decoding's outcome.
struct StructuredReply {
  Owned<api::BetaMessage> message;
  base::Status parsed;
};

// The beta twin over the beta create and count records: the rows add the qualifier beta=true
// and merge the record's beta tags into the quorvelid-beta header.
class BetaMessageService {
 public:
  // No options: every call gets only its own.
  BetaMessageService() : BetaMessageService(RequestOptions{}) {}
  explicit BetaMessageService(RequestOptions options, FILE* warnings = stderr,
                              ModelTokenLimit model_limit = nullptr)
      : options_(std::move(options)), warnings_(warnings), model_limit_(std::move(model_limit)) {}

  base::Result<Owned<api::BetaMessage>> New(const base::Context& context,
                                            const api::BetaMessageNewParams& params,
                                            const RequestOptions& options = {}) const {
    return CreateMessage<api::BetaMessage>(context, api::kOpBetaMessageServiceNew, options_, params,
                                           options, warnings_, model_limit_);
  }
  sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>> NewStreaming(
      const base::Context& context, const api::BetaMessageNewParams& params,
      const RequestOptions& options = {}) const {
    return CreateMessageStream<api::BetaRawMessageStreamEventUnion>(
        context, api::kOpBetaMessageServiceNewStreaming, options_, params, options, warnings_);
  }
  base::Result<Owned<api::BetaMessageTokensCount>> CountTokens(
      const base::Context& context, const api::BetaMessageCountTokensParams& params,
      const RequestOptions& options = {}) const {
    return CountMessageTokens<api::BetaMessageTokensCount>(
        context, api::kOpBetaMessageServiceCountTokens, options_, params, options);
  }
  // A create whose reply fills `*output` (see structured_output.h): the request asks for T's
  // schema unless it names an output format itself. A failed request is the error; a reply
  // that does not decode into T comes back with `parsed` failed.
  template <class T>
  base::Result<StructuredReply> NewStructured(const base::Context& context,
                                              api::BetaMessageNewParams params, T* output,
                                              const RequestOptions& options = {}) const {
    if (params.output_config.format.IsZero() && params.output_format.IsZero()) {
      KIV_ASSIGN_OR_RETURN(auto schema, OutputSchema<T>());
      params.output_config.format.schema.text = schema;
    }
    KIV_ASSIGN_OR_RETURN(auto reply, New(context, params, options));
    StructuredReply out{std::move(reply), {}};
    out.parsed = ParseOutput(*out.message, output);
    return out;
  }

  // A message thread over this service, its settings and history taken from `params`.
  std::shared_ptr<BetaMessageThread> NewThread(
      const api::BetaMessageThreadCreateParams& params = {},
      const RequestOptions& options = {}) const {
    return BetaMessageThread::New(options_, params, options);
  }

  const RequestOptions& options() const { return options_; }

 private:
  RequestOptions options_;
  FILE* warnings_;
  ModelTokenLimit model_limit_;
};

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_MESSAGE_SERVICE_H_
