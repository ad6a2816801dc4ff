// The message thread over the beta create record: the same engine as MessageThread (which works
// on the JSON of the create body), with the beta reply and event types and the conversion
// between the engine's settings and history and a typed create record.
#ifndef KIV_SDK_MESSAGES_BETA_THREAD_H_
#define KIV_SDK_MESSAGES_BETA_THREAD_H_

#include <optional>
#include <string>
#include <vector>

#include "api/beta_messages_message.h"
#include "api/beta_messages_stream.h"
#include "api/params_beta_request.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/messages/thread.h"
#include "sdk/owned.h"
#include "sdk/request_option.h"

namespace sdk::messages {

// A turn from its JSON text; text the typed decoder refuses is sent as it is.
api::BetaMessageParam BetaTurnFromJSON(const std::string& text);
// A turn's JSON text; empty when it does not encode.
std::string BetaTurnJSON(const api::BetaMessageParam& turn);

// The events of a streamed beta turn; the engine records the reply as for MessageThread.
class BetaThreadStream {
 public:
  explicit BetaThreadStream(ThreadStream stream) : stream_(std::move(stream)) {}
  bool Next();
  const Owned<api::BetaRawMessageStreamEventUnion>& Current() const { return current_; }
  const std::optional<base::Error>& Err() const { return stream_.Err(); }
  void Close() { stream_.Close(); }

 private:
  ThreadStream stream_;
  Owned<api::BetaRawMessageStreamEventUnion> current_;
};

class BetaMessageThread {
 public:
  BetaMessageThread(RequestOptions service_options, ThreadSettings settings = {},
                    RequestOptions options = {})
      : engine_(MessageThread::New(std::move(service_options), std::move(settings),
                                   std::move(options))) {}
  // A copy would share the engine; a second thread is made with Fork.
  BetaMessageThread(const BetaMessageThread&) = delete;
  BetaMessageThread& operator=(const BetaMessageThread&) = delete;

  MessageThread& engine() { return *engine_; }
  const MessageThread& engine() const { return *engine_; }

  base::Result<Owned<api::BetaMessage>> Send(const base::Context& context,
                                             const std::vector<api::BetaMessageParam>& turns,
                                             const RequestOptions& options = {});
  BetaThreadStream SendStreaming(const base::Context& context,
                                 const std::vector<api::BetaMessageParam>& turns,
                                 const RequestOptions& options = {});

  // The settings and history as a create record (no thread member).
  api::BetaMessageNewParams CreateParams() const;
  // Takes settings and history from a create record; its thread member is dropped and the
  // unthreaded fallback setting kept. Stored turns that no longer match are forgotten.
  void SetCreateParams(const api::BetaMessageNewParams& params);

 private:
  static std::vector<std::string> TurnTexts(const std::vector<api::BetaMessageParam>& turns);
  // Shared with the streams of its turns, which may outlive this object.
  std::shared_ptr<MessageThread> engine_;
};

}  // namespace sdk::messages

#endif  // KIV_SDK_MESSAGES_BETA_THREAD_H_
