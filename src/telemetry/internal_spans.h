// The SDK's internal spans: the run of a Messages tool loop, each tool use, and each work item
// of the environment worker; and the attributes every span of the SDK begins with. None of
// these fails its caller: a fault is reported and the work goes on untraced.
#ifndef KIV_TELEMETRY_INTERNAL_SPANS_H_
#define KIV_TELEMETRY_INTERNAL_SPANS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/telemetry/attribute.h>
#include <kiv/telemetry/settings.h>
#include <kiv/telemetry/span.h>

namespace kiv::telemetry {

// gen_ai.provider.name ("quorvelid" unless the options name another) and the conversation id
// when the options hold one.
Attributes CommonAttributes(const Options& options);
// CommonAttributes and, without a conversation id in the options, one conversation id for each
// session-thread attribute given for the call.
Attributes APICallAttributes(const std::vector<std::pair<std::string, std::string>>& given,
                             const Options& options);

// "quorvelid.messages.tool_runner"; null when tracing is off. The caller ends it.
std::shared_ptr<Span> StartToolRunnerSpan(const base::Context& context, std::string_view model,
                                          bool structured_output, const Options& options);

// A span its owner ends itself; one dropped while still open is ended without a status, so no
// span is lost. Movable, not copyable.
class HeldSpan {
 public:
  HeldSpan() = default;
  explicit HeldSpan(std::shared_ptr<Span> span) : span_(std::move(span)) {}
  HeldSpan(HeldSpan&& other) noexcept = default;
  HeldSpan& operator=(HeldSpan&& other) noexcept;
  ~HeldSpan();

  const std::shared_ptr<Span>& get() const { return span_; }
  explicit operator bool() const { return span_ != nullptr; }
  // Ends the span: Ok without an error, failed with one (a cancellation sets no status).
  void End(const base::Error* error);
  // Ends the span with no status.
  void Stop();

 private:
  std::shared_ptr<Span> span_;
};

struct ContextSpan {
  base::Context context;       // the one the work runs in
  std::shared_ptr<Span> span;  // null when untraced
};

// Answered by the tools the SDK's MCP helper makes, so that their uses are traced as MCP tool
// uses.
class MCPHelperTool {
 public:
  virtual void MadeByMCPHelper() const = 0;

 protected:
  ~MCPHelperTool() = default;
};

// The span-name prefix of a use of a client-side `tool`.
template <class Tool>
std::string_view ClientToolUsePrefix(const Tool& tool) {
  return dynamic_cast<const MCPHelperTool*>(&tool) != nullptr ? "quorvelid.mcp_tool_use"
                                                              : "quorvelid.custom_tool_use";
}

// The span of one tool use, named `prefix` and the tool name. `description` is called at most
// once, only when tracing is on.
ContextSpan StartToolUseSpan(const base::Context& context, std::string_view prefix,
                             std::string_view tool_name, std::string_view toolset_name,
                             const std::function<std::string()>& description,
                             const Options& options, std::string_view tool_use_id,
                             const Attributes& extra);

// Ends a tool-use span (null is ignored). `arguments` is the tool input as JSON; `result` the
// JSON of what the tool returned, or none when it could not be encoded. With content capture,
// both are recorded within the budget.
void EndToolUseSpan(const base::Context& context, const std::shared_ptr<Span>& span,
                    std::string_view arguments, const std::optional<std::string>& result,
                    const Options& options, const base::Error* error);

// "quorvelid.environment.work" around one work item; the work's requests run in the returned
// context so their spans are its children. The caller ends the span.
ContextSpan StartEnvironmentWorkSpan(const base::Context& context, std::string_view environment_id,
                                     std::string_view work_id, std::string_view session_id,
                                     const Options& options);

}  // namespace kiv::telemetry

#endif  // KIV_TELEMETRY_INTERNAL_SPANS_H_
