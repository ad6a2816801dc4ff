// A client-side message thread: a conversation carried on the service's server-side threads, so
// that after the first turn only the new messages travel. The thread keeps the history (each
// turn as its JSON text), remembers which of it the service has seen, and chooses per turn to
// create a server thread, continue one, or send the whole history without one; a lost or
// refused thread falls back to creating a new one.
//
// The thread works on the JSON of the beta create body, so it serves any create record: the
// settings are the body's members other than "messages" and "thread".
#ifndef KIV_SDK_MESSAGES_THREAD_H_
#define KIV_SDK_MESSAGES_THREAD_H_

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/messages_message.h>
#include <kiv/api/messages_stream.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/request_option.h>
#include <kiv/sdk/sse.h>

namespace kiv::sdk::messages {

inline constexpr std::string_view kMessageThreadsBeta = "message-threads-2026-08-12";

struct ThreadSettings {
  // The create body without "messages": model, max_tokens, system, tools and the rest.
  std::string body = "{}";
  std::vector<std::string> betas;  // sent as quorvelid-beta
  // The record's other header members (user profile, then workspace), name and value.
  std::vector<std::pair<std::string, std::string>> headers;
  // "continue_unthreaded": give up threading when the service cannot thread a request.
  std::string unsupported_request_behavior;
  // The request form of a reply, as JSON; the standard reply's when unset.
  std::function<std::string(std::string_view reply_json)> reply_turn;
  // What every turn does as the service's creates do: where the warning of deprecated thinking
  // goes (none: not written), and the model table of the non-streaming time-out (the SDK's own
  // when unset).
  FILE* warnings = stderr;
  ModelTokenLimit model_limit;
};

// A value's JSON with object keys sorted and no spacing: two turns are the same when their
// canonical texts are.
std::string CanonicalJSON(std::string_view json_text);

class ThreadStream;

// Always held by a shared pointer: a streamed turn keeps its thread alive, so a stream read
// after the last handle of its thread is gone still records into live memory.
//
// A thread is for one task at a time and has no lock: no call on it, or on the stream of its
// turn, may overlap another. Its in-turn mark refuses a second turn while one is open (a
// streamed turn stays open until its stream ends or is closed), but does not make overlapping
// calls safe. Conversations that run at once take a thread each.
class MessageThread : public std::enable_shared_from_this<MessageThread> {
 public:
  static std::shared_ptr<MessageThread> New(RequestOptions service_options, ThreadSettings settings,
                                            RequestOptions options = {});

  // Adds turns (JSON texts) to the history; a turn that repeats the reply just recorded is
  // skipped, so appending a reply that Send already stored does not double it.
  void Append(const std::vector<std::string>& turns);
  const std::vector<std::string>& Messages() const { return history_; }
  // The id of the last recorded reply while the thread continues a server thread.
  std::string PreviousMessageID() const;
  // The JSON of the reply of the last stored entry that has one; empty when none has.
  std::string LastReplyJSON() const;
  // Takes the parent's history, stored entries, warnings and model table; the next turn creates
  // a server thread of its own (or sends the whole history, when the parent does), never
  // continuing the parent's.
  void ForkFrom(const MessageThread& parent);
  bool InTurn() const { return in_turn_; }
  // Called at the end of every turn, when the history has taken its new form.
  void OnTurnEnd(std::function<void()> hook) { on_turn_end_ = std::move(hook); }
  RequestOptions& options() { return options_; }
  ThreadSettings& settings() { return settings_; }
  const ThreadSettings& settings() const { return settings_; }
  const RequestOptions& service_options() const { return service_options_; }

  // What a loop that drives the thread needs of it between turns.
  // The number of history turns the service has already seen (sent or replied).
  size_t StoredCount() const { return stored_.size(); }
  // Whether the next turn continues a server thread.
  bool Continues() const { return link_ == Link::kContinue; }
  // Replaces the history and forgets what was stored when it no longer matches.
  void SetHistory(std::vector<std::string> turns);
  // Whether `turns` still begin with every stored turn, so that SetHistory of them would keep
  // what was stored.
  bool KeepsStored(const std::vector<std::string>& turns) const;
  // Plans the next request as Send would, sending and changing nothing.
  base::Status CheckPlan(const RequestOptions& options);
  // Fails when the settings' system or tools differ from those the server thread was created
  // with.
  base::Status CheckUnchanged() const;
  // The next turn starts a new server thread with the whole history.
  void Recreate() { SetCreate(false); }
  // The history restarts from one reply turn the service produced, as after compaction.
  void RestartFrom(const std::string& reply_turn);

  // One turn: the new turns are added, the request is planned and sent, and the reply stored.
  // A failed turn leaves the history as it was.
  base::Result<Owned<api::Message>> Send(const base::Context& context,
                                         const std::vector<std::string>& turns,
                                         const RequestOptions& options = {});
  // The streamed form: the reply is recorded when its message_stop arrives; a stream that ends
  // early keeps its finished blocks as a partial reply and the next turn creates a new thread.
  ThreadStream SendStreaming(const base::Context& context, const std::vector<std::string>& turns,
                             const RequestOptions& options = {});

 private:
  friend class ThreadStream;
  enum class Link { kNone, kCreate, kContinue };
  struct Entry {
    std::string sent;  // canonical JSON of the history turn
    bool reply = false;
    bool partial = false;
    std::string reply_json;  // the reply itself, when `reply`
  };
  struct Plan {
    std::string body;
    RequestOptions options;
    std::vector<std::string> betas;
    std::vector<std::string> sent;
    std::string system, tools;  // canonical JSON of what the request was created with
  };

  base::Status StartTurn(const std::vector<std::string>& turns, const RequestOptions& options);
  void EndTurn();
  void AdoptHistory();
  base::Result<Plan> PlanRequest(const RequestOptions& options);
  void RecordReply(const api::Message& reply, std::string_view reply_json, const Plan& plan);
  void StoreTurn(std::optional<std::string> reply_turn, std::string reply_json, bool partial,
                 const Plan& plan);
  std::string ReplyTurn(std::string_view reply_json) const;
  bool RecoversFrom(const base::Error& error);
  base::Status ChangedSince(const std::string& system, const std::string& tools) const;
  void SetCreate(bool after_not_found = false);

  MessageThread(RequestOptions service_options, ThreadSettings settings, RequestOptions options);

  RequestOptions service_options_;
  ThreadSettings settings_;
  RequestOptions options_;
  std::vector<std::string> history_;
  std::vector<Entry> stored_;
  Link link_ = Link::kCreate;
  bool after_not_found_ = false;
  std::string previous_message_id_;
  std::string created_system_, created_tools_;
  bool in_turn_ = false;
  size_t given_start_ = 0, given_count_ = 0;
  std::function<void()> on_turn_end_;
};

// The events of a streamed turn, accumulated beside the caller's reading. One reader's, as
// any stream is (sse.h); while it is open, its thread refuses another turn.
class ThreadStream {
 public:
  ThreadStream(ThreadStream&& other) noexcept
      : stream_(std::move(other.stream_)),
        thread_(std::move(other.thread_)),
        plan_(std::move(other.plan_)),
        reply_(std::move(other.reply_)),
        finished_blocks_(other.finished_blocks_),
        err_(std::move(other.err_)) {}
  ThreadStream& operator=(ThreadStream&&) = delete;
  ~ThreadStream() { Close(); }

  bool Next();
  const Owned<api::MessageStreamEventUnion>& Current() const { return stream_.Current(); }
  // The stream's failure, else the first event that did not fold into the reply (the events
  // after it are still delivered, and the reply is kept as an interrupted one).
  const std::optional<base::Error>& Err() const { return stream_.Err() ? stream_.Err() : err_; }
  // Ends the turn (keeping a partial reply) and closes the connection.
  void Close();

 private:
  friend class MessageThread;
  ThreadStream(sse::Stream<Owned<api::MessageStreamEventUnion>> stream,
               std::shared_ptr<MessageThread> thread, std::optional<MessageThread::Plan> plan)
      : stream_(std::move(stream)), thread_(thread), plan_(std::move(plan)) {}
  void EndStreamTurn();

  sse::Stream<Owned<api::MessageStreamEventUnion>> stream_;
  std::shared_ptr<MessageThread> thread_;  // while the turn is attached
  std::optional<MessageThread::Plan> plan_;
  MessageAccumulator reply_;
  size_t finished_blocks_ = 0;
  std::optional<base::Error> err_;
};

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_THREAD_H_
