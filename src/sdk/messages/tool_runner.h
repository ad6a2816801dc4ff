// The client-side tool loop over the beta Messages API: sends the conversation, runs the
// reply's client tool calls with tools of the calling program (all at once, results in call
// order), adds their results and sends again, until the model ends its turn or the iteration
// limit is reached. A failed step is reported; the caller may step again. BetaToolRunner hands
// back whole replies, BetaToolRunnerStreaming each reply's events as they arrive. Unless the
// caller opts out (or the client cannot thread), every turn goes through a message thread, so
// that each request carries only the new turns.
#ifndef KIV_SDK_MESSAGES_TOOL_RUNNER_H_
#define KIV_SDK_MESSAGES_TOOL_RUNNER_H_

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/beta_messages_message.h>
#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_request.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/messages/beta_thread.h>
#include <kiv/sdk/messages/beta_tool.h>
#include <kiv/sdk/messages/message_service.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sse.h>
#include <kiv/telemetry/internal_spans.h>

namespace kiv::sdk::messages {

struct BetaToolRunnerParams {
  // The template of every request; `messages` is the conversation and grows as the loop runs.
  // `thread` and `compaction` must stay unset.
  api::BetaMessageNewParams params;
  int64_t max_iterations = 0;   // the most ordinary requests; 0 or less: no limit
  bool disable_thread = false;  // never send through a message thread
};

using BetaReply = Owned<api::BetaMessage>;

// The state and the step logic that both runner kinds share; each kind adds its drivers.
//
// A runner runs one loop for one caller and has no lock: its calls must not overlap, and
// Params, the tool set and the thread it drives are left alone while a step runs. Within a step
// the reply's tool calls run at once, each on a thread of its own that only reads the runner's
// tool set and settings; the step waits for all of them (BetaTool says what a tool must allow).
class BetaToolRunnerBase {
 public:
  // Tool-set changes, from the next request on.
  void AddTools(const BetaTools& tools);
  void AddToolParams(const std::vector<api::BetaToolUnionParam>& definitions);
  void RemoveTools(const BetaTools& tools);
  void RemoveToolsByNames(const std::vector<std::string>& names);

  // Asks for the conversation to be compacted before the next turn; an empty configuration is
  // a summary without instructions.
  void CompactBeforeNextTurn(api::BetaCompactionConfigUnionParam config = {});

  const std::optional<BetaReply>& LastMessage() const { return last_message_; }
  int64_t IterationCount() const { return iteration_count_; }
  bool IsCompleted() const { return completed_; }
  const std::optional<base::Error>& Err() const { return err_; }
  void AppendMessages(const std::vector<api::BetaMessageParam>& messages);
  std::vector<api::BetaMessageParam> Messages() const;

  // Readable and editable between steps.
  BetaToolRunnerParams Params;

 protected:
  BetaToolRunnerBase(BetaMessageService service, BetaTools tools, BetaToolRunnerParams params,
                     RequestOptions options, FILE* warnings);
  // Continues an existing thread: its settings, history and tools.
  BetaToolRunnerBase(std::shared_ptr<BetaMessageThread> thread, BetaTools tools,
                     RequestOptions options, FILE* warnings);

  // The events of one step: the service's stream, or the thread's streamed turn.
  class StepStream {
   public:
    explicit StepStream(sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>> s)
        : plain_(std::move(s)) {}
    explicit StepStream(BetaThreadStream s) : threaded_(std::move(s)) {}
    bool Next() { return plain_ ? plain_->Next() : threaded_->Next(); }
    const Owned<api::BetaRawMessageStreamEventUnion>& Current() const {
      return plain_ ? plain_->Current() : threaded_->Current();
    }
    const std::optional<base::Error>& Err() const {
      return plain_ ? plain_->Err() : threaded_->Err();
    }
    void Close() { plain_ ? plain_->Close() : threaded_->Close(); }

   private:
    std::optional<sse::Stream<Owned<api::BetaRawMessageStreamEventUnion>>> plain_;
    std::optional<BetaThreadStream> threaded_;
  };

  // The next request of the loop, or none when it has ended.
  base::Result<std::optional<api::BetaMessageNewParams>> NextRequest(const base::Context& ctx);
  base::Result<BetaReply> Send(const base::Context& ctx, const api::BetaMessageNewParams& request);
  StepStream Stream(const base::Context& ctx, const api::BetaMessageNewParams& request);
  base::Status HandleResponse(const api::BetaMessageNewParams& request, const BetaReply& reply);
  // Run on every way out of a step that had a request.
  void LeaveCompaction(const api::BetaMessageNewParams& request);
  // The span of the whole loop: opened by the first step that finds tracing on, kept across
  // steps; the context returned carries it so the loop's requests and tools are its children.
  base::Context InLoopSpan(const base::Context& ctx);
  void EndLoopSpan(const base::Error* error);
  void StopLoopSpan();

  bool completed_ = false;
  bool compacting_ = false;
  std::optional<BetaReply> last_message_;
  std::optional<base::Error> err_;

 private:
  struct ToolCall {
    std::string id, name, input;  // input as JSON text
    std::string toolset;
    bool input_ok = true;
  };
  std::vector<api::BetaMessageParam>& Conversation();
  std::optional<base::Error> CheckCanCompact();
  std::optional<api::BetaMessageNewParams> FinalTurnRequest(const BetaReply& last);
  api::BetaMessageNewParams CompactionRequest();
  base::Status FinishCompaction(const api::BetaMessageNewParams& request, const BetaReply& reply);
  base::Result<std::optional<api::BetaMessageParam>> ExecuteTools(const base::Context& ctx,
                                                                  const BetaReply& reply);
  api::BetaContentBlockParamUnion ExecuteToolUse(const base::Context& ctx,
                                                 const std::map<std::string, bool>& names,
                                                 const ToolCall& call);
  std::map<std::string, bool> AvailableToolNames() const;
  bool HasResultTurnFor(const BetaReply& reply);
  void FlushToolChanges();
  void QueueAddition(api::BetaToolUnionParam definition);
  void AddTool(const std::shared_ptr<BetaTool>& tool,
               const std::vector<api::BetaToolUnionParam>& search);
  // Thread synchronisation.
  void TakeAppended();
  void SyncThread(const api::BetaMessageNewParams& params);
  size_t AfterLastReply();
  RequestOptions ThreadOptions(const api::BetaMessageNewParams& request) const;

  BetaMessageService service_;
  std::shared_ptr<BetaMessageThread> thread_;
  size_t thread_len_ = 0;  // turns of the thread's history already taken into Params
  std::map<std::string, std::shared_ptr<BetaTool>> tool_map_;
  int64_t iteration_count_ = 0;
  RequestOptions opts_;
  std::optional<api::BetaCompactionConfigUnionParam> pending_compaction_;
  std::vector<api::BetaSystemMessageParamContentUnion> pending_tool_changes_;
  FILE* warnings_;
  telemetry::HeldSpan loop_span_;
  // The tracing settings of the loop's calls, worked out when the loop span opens; the tool
  // uses of the loop are traced with them.
  telemetry::Options telemetry_;
  bool loop_span_off_ = false;  // tracing was off when the loop span was to open
};

// Hands back whole replies.
class BetaToolRunner : public BetaToolRunnerBase {
 public:
  BetaToolRunner(BetaMessageService service, BetaTools tools, BetaToolRunnerParams params,
                 RequestOptions options = {}, FILE* warnings = stderr)
      : BetaToolRunnerBase(std::move(service), std::move(tools), std::move(params),
                           std::move(options), warnings) {}
  BetaToolRunner(std::shared_ptr<BetaMessageThread> thread, BetaTools tools,
                 RequestOptions options = {}, FILE* warnings = stderr)
      : BetaToolRunnerBase(std::move(thread), std::move(tools), std::move(options), warnings) {}

  // One step: the next reply; none without an error when the loop has ended.
  base::Result<std::optional<BetaReply>> NextMessage(const base::Context& ctx);
  // Steps until the loop ends; the last reply.
  base::Result<std::optional<BetaReply>> RunToCompletion(const base::Context& ctx);
  // Calls `visit` with each reply (or the error that ended a step) until it returns false.
  void All(const base::Context& ctx,
           const std::function<bool(const BetaReply*, const base::Error*)>& visit);
};

using BetaStreamEvent = Owned<api::BetaRawMessageStreamEventUnion>;
// Gets each event of a step, or an error paired with an empty event; returns false to stop.
using BetaStreamVisitor = std::function<bool(const BetaStreamEvent&, const base::Error*)>;

// Hands back each reply's stream events as they arrive.
class BetaToolRunnerStreaming : public BetaToolRunnerBase {
 public:
  BetaToolRunnerStreaming(BetaMessageService service, BetaTools tools, BetaToolRunnerParams params,
                          RequestOptions options = {}, FILE* warnings = stderr)
      : BetaToolRunnerBase(std::move(service), std::move(tools), std::move(params),
                           std::move(options), warnings) {}
  BetaToolRunnerStreaming(std::shared_ptr<BetaMessageThread> thread, BetaTools tools,
                          RequestOptions options = {}, FILE* warnings = stderr)
      : BetaToolRunnerBase(std::move(thread), std::move(tools), std::move(options), warnings) {}

  // One step of the loop, run only when walked.
  class Step {
   public:
    void Walk(const BetaStreamVisitor& visit) { runner_->NextStreaming(ctx_, visit); }

   private:
    friend class BetaToolRunnerStreaming;
    Step(BetaToolRunnerStreaming* runner, base::Context ctx)
        : runner_(runner), ctx_(std::move(ctx)) {}
    BetaToolRunnerStreaming* runner_;
    base::Context ctx_;
  };

  // The events of one step; nothing once the loop has ended. A caller that stops early leaves
  // the reply untaken, and the next step builds a new request.
  void NextStreaming(const base::Context& ctx, const BetaStreamVisitor& visit);
  // Calls `visit` with one step per turn until the loop completes or `visit` returns false.
  void AllStreaming(const base::Context& ctx, const std::function<bool(Step&)>& visit);
};

// The loop over the service, or continuing an existing thread.
inline BetaToolRunner NewToolRunner(const BetaMessageService& service, BetaTools tools,
                                    BetaToolRunnerParams params, RequestOptions options = {}) {
  return BetaToolRunner(service, std::move(tools), std::move(params), std::move(options));
}
inline BetaToolRunner NewToolRunner(std::shared_ptr<BetaMessageThread> thread, BetaTools tools,
                                    RequestOptions options = {}) {
  return BetaToolRunner(std::move(thread), std::move(tools), std::move(options));
}
inline BetaToolRunnerStreaming NewToolRunnerStreaming(const BetaMessageService& service,
                                                      BetaTools tools, BetaToolRunnerParams params,
                                                      RequestOptions options = {}) {
  return BetaToolRunnerStreaming(service, std::move(tools), std::move(params), std::move(options));
}
inline BetaToolRunnerStreaming NewToolRunnerStreaming(std::shared_ptr<BetaMessageThread> thread,
                                                      BetaTools tools,
                                                      RequestOptions options = {}) {
  return BetaToolRunnerStreaming(std::move(thread), std::move(tools), std::move(options));
}

// Points the request at the reply's container, unless the caller named a container id itself,
// so that the next turn reuses it.
void AdoptBetaContainer(api::BetaMessageNewParamsContainerUnion& container, const BetaReply& reply);

// The pieces of the loop that read a reply.
std::vector<std::string> UnansweredToolCallIDs(std::string_view reply_json);
// "tools", "continue" or "final".
std::string_view StepOutcome(std::string_view stop_reason);

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_TOOL_RUNNER_H_
