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

#include <kiv/api/beta_messages_message.h>
#include <kiv/api/beta_messages_stream.h>
#include <kiv/api/messages_message.h>
#include <kiv/api/messages_params.h>
#include <kiv/api/messages_stream.h>
#include <kiv/api/op_spec.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/json/record.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/messages/beta_thread.h>
#include <kiv/sdk/messages/structured_output.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sse.h>

namespace kiv::sdk {
struct Call;

// The library holds the event streams of both services, so that their callers do not compile
// the event loop.
extern template class sse::Stream<Owned<api::MessageStreamEventUnion>>;
extern template class sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>>;
}  // namespace kiv::sdk

namespace kiv::sdk::messages {

// Whether `model` is one of the models on which enabled thinking is deprecated.
bool IsThinkingDeprecated(std::string_view model);
// The warning text, line end included.
std::string ThinkingDeprecationWarning(std::string_view model);
// Writes that warning to `warnings` (none: nowhere) when `enabled` thinking is asked of a model
// on which it is deprecated: every create does, a thread's turns included.
void WarnOfDeprecatedThinking(FILE* warnings, bool enabled, std::string_view model);

// Adds to `call` the time-out of a non-streaming create of a record with `max_tokens` and
// `model`: the one CalculateNonStreamingTimeout gives over every option of the call, the
// client's included, so each attempt is bounded by it and the request announces it. Fails, and
// adds nothing, when the reply could take longer than that allows.
base::Status AddNonStreamingTimeout(const api::OpSpec& op, const RequestOptions& service,
                                    Call& call, int64_t max_tokens, std::string_view model,
                                    const ModelTokenLimit& model_limit = nullptr);

// A call changes nothing in the service, so calls may overlap on any number of threads (a
// deprecation warning is one whole write to `warnings`). A stream it returns is one reader's.
class MessageService {
 public:
  // No options: every call gets only its own.
  MessageService() : MessageService(RequestOptions{}) {}
  explicit MessageService(RequestOptions options, FILE* warnings = stderr,
                          ModelTokenLimit model_limit = nullptr)
      : options_(std::move(options)), warnings_(warnings), model_limit_(std::move(model_limit)) {}

  base::Result<Owned<api::Message>> New(const base::Context& context,
                                        const api::MessageNewParams& params,
                                        const RequestOptions& options = {}) const;
  sse::Stream<Owned<api::MessageStreamEventUnion>> NewStreaming(
      const base::Context& context, const api::MessageNewParams& params,
      const RequestOptions& options = {}) const;
  base::Result<Owned<api::MessageTokensCount>> CountTokens(
      const base::Context& context, const api::MessageCountTokensParams& params,
      const RequestOptions& options = {}) const;

  const RequestOptions& options() const { return options_; }

 private:
  RequestOptions options_;
  FILE* warnings_;
  ModelTokenLimit model_limit_;
};

// The beta twin over the beta create and count records: the rows add the qualifier beta=true
// and merge the record's beta tags into the quorvelid-beta header. Shared between threads as
// MessageService is; a thread it makes is one task's (beta_thread.h).
class BetaMessageService {
 public:
  // No options: every call gets only its own.
  BetaMessageService() : BetaMessageService(RequestOptions{}) {}
  explicit BetaMessageService(RequestOptions options, FILE* warnings = stderr,
                              ModelTokenLimit model_limit = nullptr)
      : options_(std::move(options)), warnings_(warnings), model_limit_(std::move(model_limit)) {}

  base::Result<Owned<api::BetaMessage>> New(const base::Context& context,
                                            const api::BetaMessageNewParams& params,
                                            const RequestOptions& options = {}) const;
  sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>> NewStreaming(
      const base::Context& context, const api::BetaMessageNewParams& params,
      const RequestOptions& options = {}) const;
  base::Result<Owned<api::BetaMessageTokensCount>> CountTokens(
      const base::Context& context, const api::BetaMessageCountTokensParams& params,
      const RequestOptions& options = {}) const;
  // A create whose reply fills `*output` (see structured_output.h): the request asks for T's
  // schema unless it names an output format itself. A failed request is the error; a reply
  // that does not decode into T comes back with `parsed` failed.
  template <class T>
  base::Result<StructuredReply> NewStructured(const base::Context& context,
                                              api::BetaMessageNewParams params, T* output,
                                              const RequestOptions& options = {}) const {
    KIV_ASSIGN_OR_RETURN(std::string schema, output_internal::SchemaToAskFor<T>(params));
    if (!schema.empty()) params.output_config.format.schema.text = std::move(schema);
    KIV_ASSIGN_OR_RETURN(auto reply, New(context, params, options));
    return output_internal::Decoded(std::move(reply), output);
  }

  // A message thread over this service, its settings and history taken from `params`. Its
  // turns warn and bound their time as this service's creates do.
  std::shared_ptr<BetaMessageThread> NewThread(
      const api::BetaMessageThreadCreateParams& params = {},
      const RequestOptions& options = {}) const {
    std::shared_ptr<BetaMessageThread> thread = BetaMessageThread::New(options_, params, options);
    thread->engine().settings().warnings = warnings_;
    thread->engine().settings().model_limit = model_limit_;
    return thread;
  }

  const RequestOptions& options() const { return options_; }

 private:
  RequestOptions options_;
  FILE* warnings_;
  ModelTokenLimit model_limit_;
};

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_MESSAGE_SERVICE_H_
