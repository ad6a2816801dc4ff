// The message thread over the beta records: the same engine as MessageThread (which works on
// the JSON of the create body), with the thread's settings and history as a typed create
// record, turns as typed send records, and the beta reply and event types.
#ifndef KIV_SDK_MESSAGES_BETA_THREAD_H_
#define KIV_SDK_MESSAGES_BETA_THREAD_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/beta_messages_message.h>
#include <kiv/api/beta_messages_stream.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/messages/structured_output.h>
#include <kiv/sdk/messages/thread.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::messages {

// A turn from its JSON text; text the typed decoder refuses is sent as it is.
api::BetaMessageParam BetaTurnFromJSON(const std::string& text);
// A turn's JSON text; empty when it does not encode.
std::string BetaTurnJSON(const api::BetaMessageParam& turn);

// The create record of a thread from a create request and back: every member the two share,
// the record's metadata included. The request's thread member is dropped; the thread's
// unthreaded fallback is not a request member.
api::BetaMessageThreadCreateParams ToBetaMessageThreadCreateParams(
    const api::BetaMessageNewParams& params);
api::BetaMessageNewParams ToBetaMessageNewParams(const api::BetaMessageThreadCreateParams& params);

// The events of a streamed beta turn; the engine records the reply as for MessageThread. The
// stream keeps its thread alive until its turn ends. One reader's, as any stream is.
class BetaThreadStream {
 public:
  explicit BetaThreadStream(ThreadStream stream) : stream_(std::move(stream)) {}
  bool Next();
  const Owned<api::BetaRawMessageStreamEventUnion>& Current() const { return current_; }
  // The request's failure, else the first event that did not fold into the reply.
  const std::optional<base::Error>& Err() const { return stream_.Err(); }
  void Close() { stream_.Close(); }

 private:
  ThreadStream stream_;
  Owned<api::BetaRawMessageStreamEventUnion> current_;
};

// Always held by a shared pointer (BetaMessageService::NewThread, Fork). For one task at a
// time, as MessageThread is: no call on it, on its stream or on Params may overlap another.
class BetaMessageThread : public std::enable_shared_from_this<BetaMessageThread> {
 public:
  static std::shared_ptr<BetaMessageThread> New(RequestOptions service_options,
                                                api::BetaMessageThreadCreateParams params,
                                                RequestOptions options = {});
  BetaMessageThread(const BetaMessageThread&) = delete;
  BetaMessageThread& operator=(const BetaMessageThread&) = delete;

  // The settings of every turn; `messages` is the history, which the caller may read and edit
  // between turns. A turn takes the record as it is when the turn starts.
  api::BetaMessageThreadCreateParams Params;

  // The request options of every turn, which go before the turn's own; the caller may edit
  // them between turns.
  RequestOptions& Options() { return engine_->options(); }

  // A copy of the history.
  std::vector<api::BetaMessageParam> Messages() const;
  // The id of the last recorded reply while the thread continues a server thread. Between
  // turns, a history that the caller edited so that it no longer begins with what was sent has
  // none: its next turn creates a new server thread.
  std::string PreviousMessageID() const;
  // The reply of the last stored entry that has one; none once the caller's edits of the
  // history have left the stored entries behind, as above.
  std::optional<Owned<api::BetaMessage>> LastMessage() const;
  // Adds turns to the history; a turn that repeats the reply just recorded is skipped.
  void Append(const std::vector<api::BetaMessageParam>& turns);
  // A new thread with the same settings, options and history, which creates its own server
  // thread on its first turn: it never continues this thread's.
  std::shared_ptr<BetaMessageThread> Fork() const;
  // The history's turns as the last turn left them (or as last handed over), from `start` on:
  // a turn the thread stored itself is the value it built, never its text read back.
  std::vector<api::BetaMessageParam> TurnsFrom(size_t start) const;

  // One turn. `send` adds its messages to the history and, for this turn only, replaces each
  // setting that it gives (a member that is not empty).
  base::Result<Owned<api::BetaMessage>> Send(const base::Context& context,
                                             const api::BetaMessageThreadSendParams& send = {},
                                             const RequestOptions& options = {});
  // One turn run as Send runs it, whose reply also fills `*output`, as
  // BetaMessageService::NewStructured does: when `Params` names no output format, this turn's
  // request asks for T's schema (Params stays as it is). The reply is recorded in the history
  // whether or not it decodes, and comes back with the decoding's outcome in `parsed`; a failed
  // request is the error. Streamed turns are not decoded.
  template <class T>
  base::Result<StructuredReply> SendStructured(const base::Context& context,
                                               const api::BetaMessageThreadSendParams& send,
                                               T* output, const RequestOptions& options = {}) {
    KIV_ASSIGN_OR_RETURN(std::string schema, output_internal::SchemaToAskFor<T>(Params));
    KIV_ASSIGN_OR_RETURN(auto reply, SendTurn(context, send, schema, options));
    return output_internal::Decoded(std::move(reply), output);
  }
  BetaThreadStream SendStreaming(const base::Context& context,
                                 const api::BetaMessageThreadSendParams& send = {},
                                 const RequestOptions& options = {});

  MessageThread& engine() { return *engine_; }
  const MessageThread& engine() const { return *engine_; }
  // The settings and history as a create request (no thread member).
  api::BetaMessageNewParams CreateParams() const { return ToBetaMessageNewParams(Params); }
  // Takes settings and history from a create request, keeping the unthreaded fallback setting.
  // Stored turns that no longer match are forgotten.
  void SetCreateParams(const api::BetaMessageNewParams& params);

 private:
  BetaMessageThread(RequestOptions service_options, api::BetaMessageThreadCreateParams params,
                    RequestOptions options);
  // Hands the record (overlaid by the turn's send record) to the engine, and takes the
  // engine's history and adopted container back when the turn ends.
  // `schema`, when not empty, is the output schema of this turn alone.
  void Push(const api::BetaMessageThreadSendParams& send, std::string_view schema = {});
  base::Result<Owned<api::BetaMessage>> SendTurn(const base::Context& context,
                                                 const api::BetaMessageThreadSendParams& send,
                                                 std::string_view schema,
                                                 const RequestOptions& options);
  void Pull();
  // The JSON text of each history turn; a turn the caller left alone since the engine last had
  // it keeps its exact text.
  std::vector<std::string> HistoryTexts() const;
  // Whether the stored entries still describe the history (always during a turn, which takes
  // the history as it was when the turn started).
  bool HistoryKept() const;
  // Turns handed to the engine as texts (a turn's new messages, appended turns, the replies it
  // stored), each with its text, so that the history taken back holds the values themselves.
  void Hand(const api::BetaMessageParam& turn, const std::string& text);
  std::vector<std::string> HandTexts(
      const std::optional<std::vector<api::BetaMessageParam>>& turns);

  // Shared with the streams of its turns, which may outlive this object.
  std::shared_ptr<MessageThread> engine_;
  // The history's turns as last exchanged with the engine, each with its JSON text, so that a
  // turn the caller left alone keeps its exact text.
  std::vector<std::pair<api::BetaMessageParam, std::string>> known_;
  // What was handed since the history was last taken back.
  std::vector<std::pair<api::BetaMessageParam, std::string>> handed_;
  std::string pushed_container_;
  // The settings of a turn that may create the server thread.
  std::optional<api::BetaMessageThreadCreateParams> created_from_;
};

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_BETA_THREAD_H_
