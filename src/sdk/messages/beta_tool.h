// The tool contract that both tool loops take lists of: the Messages tool loop and the session
// tool runner of the managed agents, so one tool serves either.
#ifndef KIV_SDK_MESSAGES_BETA_TOOL_H_
#define KIV_SDK_MESSAGES_BETA_TOOL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/params_beta_blocks.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::sdk::messages {

// Execute may run on several threads at once, for one tool too: the Messages tool loop runs
// every call of a reply at the same time, and the session tool runner the calls of different
// session threads. An implementation must allow that, and should return soon once its context
// is cancelled (the session tool runner gives up a call that outlives its time limit, or the
// stopping of its run, and leaves it to finish on its own). The const methods may be asked
// while calls run.
class BetaTool {
 public:
  virtual ~BetaTool() = default;
  // The text offered to the model.
  virtual std::string Description() const = 0;
  // Runs one call on its raw JSON input. An error means the call failed; its text goes to the
  // model as an error result. An exception that escapes is taken as such an error, and the loop
  // goes on: one derived from std::exception with its what() as the text ("out of memory" for
  // std::bad_alloc), any other thrown value, or one whose what() is null, as "the tool threw an
  // exception".
  virtual base::Result<std::vector<api::BetaToolResultBlockParamContentUnion>> Execute(
      const base::Context& ctx, std::string_view input) = 0;
  virtual api::BetaToolInputSchemaParam InputSchema() const = 0;
  // The name under which the model calls the tool.
  virtual std::string Name() const = 0;
  // Releases what the tool holds (shells). Tools that hold nothing keep this default.
  virtual base::Status Close() { return {}; }
};
using BetaTools = std::vector<std::shared_ptr<BetaTool>>;

// The text of the error for a thrown value that is no std::exception.
inline constexpr char kToolThrew[] = "the tool threw an exception";

// tool.Execute, with what it throws as its error, as both tool loops run it.
base::Result<std::vector<api::BetaToolResultBlockParamContentUnion>> ExecuteTool(
    BetaTool& tool, const base::Context& ctx, std::string_view input);

}  // namespace kiv::sdk::messages

#endif  // KIV_SDK_MESSAGES_BETA_TOOL_H_
