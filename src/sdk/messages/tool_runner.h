// The client-side tool loop over the beta Messages API: sends the conversation, runs the
// reply's client tool calls with tools of the calling program (all at once, results in call
// order), adds their results and sends again, until the model ends its turn or the iteration
// limit is reached. A failed step is reported; the caller may step again.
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

#include "api/beta_messages_message.h"
#include "api/params_beta_blocks.h"
#include "api/params_beta_request.h"
#include "api/params_beta_tools.h"
#include "base/context.h"
#include "base/error.h"
#include "sdk/messages/message_service.h"
#include "sdk/owned.h"

namespace sdk::messages {

// A tool of the calling program.
class BetaTool {
 public:
  virtual ~BetaTool() = default;
  virtual std::string Description() const = 0;
  // Runs one call on its input as JSON text; an error goes back to the model as an error result.
  virtual base::Result<std::vector<api::BetaToolResultBlockParamContentUnion>> Execute(
      const base::Context& ctx, std::string_view input) = 0;
  virtual api::BetaToolInputSchemaParam InputSchema() const = 0;
  virtual std::string Name() const = 0;
};
using BetaTools = std::vector<std::shared_ptr<BetaTool>>;

struct BetaToolRunnerParams {
  // The template of every request; `messages` is the conversation and grows as the loop runs.
  // `thread` and `compaction` must stay unset.
  api::BetaMessageNewParams params;
  int64_t max_iterations = 0;  // the most ordinary requests; 0 or less: no limit
  bool disable_thread = false;
};

using BetaReply = Owned<api::BetaMessage>;

class BetaToolRunner {
 public:
  BetaToolRunner(BetaMessageService service, BetaTools tools, BetaToolRunnerParams params,
                 RequestOptions options = {}, FILE* warnings = stderr);

  // One step: the next reply; none without an error when the loop has ended.
  base::Result<std::optional<BetaReply>> NextMessage(const base::Context& ctx);
  // Steps until the loop ends; the last reply.
  base::Result<std::optional<BetaReply>> RunToCompletion(const base::Context& ctx);
  // Calls `visit` with each reply (or the error that ended a step) until it returns false.
  void All(const base::Context& ctx,
           const std::function<bool(const BetaReply*, const base::Error*)>& visit);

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

 private:
  struct ToolCall {
    std::string id, name, input;  // input as JSON text
    bool input_ok = true;
  };
  std::vector<api::BetaMessageParam>& Conversation();
  base::Result<std::optional<api::BetaMessageNewParams>> NextRequest(const base::Context& ctx);
  std::optional<base::Error> CheckCanCompact();
  std::optional<api::BetaMessageNewParams> FinalTurnRequest(const BetaReply& last);
  api::BetaMessageNewParams CompactionRequest();
  base::Status FinishCompaction(const api::BetaMessageNewParams& request, const BetaReply& reply);
  base::Status HandleResponse(const api::BetaMessageNewParams& request, const BetaReply& reply);
  base::Result<std::optional<api::BetaMessageParam>> ExecuteTools(const base::Context& ctx,
                                                                  const BetaReply& reply);
  std::string ExecuteToolUse(const base::Context& ctx, const std::map<std::string, bool>& names,
                             const ToolCall& call);
  std::map<std::string, bool> AvailableToolNames() const;
  bool HasResultTurnFor(const BetaReply& reply);
  void FlushToolChanges();
  void QueueChange(std::string block_json);

  BetaMessageService service_;
  std::map<std::string, std::shared_ptr<BetaTool>> tool_map_;
  int64_t iteration_count_ = 0;
  std::optional<BetaReply> last_message_;
  bool completed_ = false;
  RequestOptions opts_;
  std::optional<base::Error> err_;
  std::optional<api::BetaCompactionConfigUnionParam> pending_compaction_;
  bool compacting_ = false;
  std::vector<std::string> pending_tool_changes_;  // system content blocks as JSON
  FILE* warnings_;
};

// The pieces of the loop that read a reply.
std::vector<std::string> UnansweredToolCallIDs(std::string_view reply_json);
// "tools", "continue" or "final".
std::string_view StepOutcome(std::string_view stop_reason);

}  // namespace sdk::messages

#endif  // KIV_SDK_MESSAGES_TOOL_RUNNER_H_
