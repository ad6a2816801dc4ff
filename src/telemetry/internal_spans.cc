/*
 * Starts and ends the spans around tool runs, single tool uses and environment work, and builds
 * the attributes they share with API calls. The start functions return a null span when
 * TracerScope gives no scope, and the end functions accept one, so callers need no check of their
 * own. Attributes and status are set before the span is ended. HeldSpan owns a span and ends it at
 * most once, on whichever comes first: End, assignment or destruction.
 */
#include "kiv/telemetry/internal_spans.h"

#include <kiv/json/document.h>
#include <kiv/json/utf8.h>
#include <kiv/telemetry/api_call.h>
#include <kiv/telemetry/content.h>
#include <kiv/telemetry/provider.h>

namespace kiv::telemetry {
namespace {

// Arguments and result share one budget, arguments first. With a budget of 100, arguments of 40
// bytes leave 60 for the result; arguments of 120 are left out and the result may use all 100.
Attributes ToolUseContent(std::string_view arguments, const std::optional<std::string>& result,
                          bool cancelled, int64_t budget) {
  Attributes out;
  bool truncated = false;
  std::string args = WithoutHTMLEscapes(arguments);
  int64_t left = budget;
  if (static_cast<int64_t>(args.size()) <= budget) {
    // The size has to be read before the next line moves the string away.
    left -= static_cast<int64_t>(args.size());
    out.push_back(StringAttr("gen_ai.tool.call.arguments", std::move(args)));
  } else {
    truncated = true;  // arguments are recorded whole or not at all
  }
  // After a cancellation, or without a result, the result attribute is missing altogether, and
  // that alone does not count as truncated.
  if (!cancelled && result) {
    json::Document doc = json::Document::Parse(*result);
    auto [text, left_out] = TruncateToolResultContent(ToolResultContent(doc.root()), left);
    out.push_back(StringAttr("quorvelid.tool_result.content", std::move(text)));
    truncated = truncated || left_out;
  }
  if (truncated) out.push_back(BoolAttr("quorvelid.content.truncated", true));
  return out;
}

}  // namespace

// The span held so far is ended without a status before the new one is taken over. Without the
// self check, assigning an object to itself would end its own span.
HeldSpan& HeldSpan::operator=(HeldSpan&& other) noexcept {
  if (this != &other) {
    Stop();
    span_ = std::move(other.span_);
  }
  return *this;
}

HeldSpan::~HeldSpan() { Stop(); }

void HeldSpan::End(const base::Error* error) {
  // Moving the pointer out first leaves this object empty, so a second End or the destructor finds
  // nothing to end.
  std::shared_ptr<Span> span = std::move(span_);
  if (!span) return;
  Guard([&] {
    if (error != nullptr) {
      SetErrorStatus(*span, *error, "");
    } else {
      span->SetStatus(StatusCode::kOk);
    }
  });
  span->End();
}

// Ends the span without a status, which sets it apart from End: the outcome is not known here.
void HeldSpan::Stop() {
  std::shared_ptr<Span> span = std::move(span_);
  if (span) span->End();
}

Attributes CommonAttributes(const Options& options) {
  Attributes out{StringAttr("gen_ai.provider.name",
                            options.provider_name.empty() ? "quorvelid" : options.provider_name)};
  if (!options.conversation_id.empty()) {
    out.push_back(StringAttr("gen_ai.conversation.id", options.conversation_id));
  }
  return out;
}

Attributes APICallAttributes(const std::vector<std::pair<std::string, std::string>>& given,
                             const Options& options) {
  Attributes out = CommonAttributes(options);
  // A conversation id in the options wins; the thread id among the given pairs only stands in when
  // there is none. No other pair is copied to the result.
  if (options.conversation_id.empty()) {
    for (const auto& [key, value] : given) {
      if (key == "quorvelid.session.thread.id") {
        out.push_back(StringAttr("gen_ai.conversation.id", value));
      }
    }
  }
  return out;
}

// Returns the span alone, without a context that carries it, unlike the other start functions
// here.
std::shared_ptr<Span> StartToolRunnerSpan(const base::Context& context, std::string_view model,
                                          bool structured_output, const Options& options) {
  std::shared_ptr<Span> span;
  Guard([&] {
    std::optional<Scope> scope = TracerScope(options);
    if (!scope) return;
    Attributes attrs = CommonAttributes(options);
    attrs.push_back(StringAttr("gen_ai.operation.name", "invoke_agent"));
    attrs.push_back(StringAttr("gen_ai.request.model", std::string(model)));
    if (structured_output) attrs.push_back(StringAttr("gen_ai.output.type", "json"));
    span = StartSpan(*scope, "quorvelid.messages.tool_runner", SpanKind::kInternal, context,
                     std::move(attrs));
  });
  return span;
}

ContextSpan StartToolUseSpan(const base::Context& context, std::string_view prefix,
                             std::string_view tool_name, std::string_view toolset_name,
                             const std::function<std::string()>& description,
                             const Options& options, std::string_view tool_use_id,
                             const Attributes& extra) {
  // Set up front so that an early return still hands back the caller's context, with a null span.
  ContextSpan out{context, nullptr};
  Guard([&] {
    std::optional<Scope> scope = TracerScope(options);
    if (!scope) return;
    std::string name(prefix);
    // A prefix "run" and a tool "search" give the name "run search"; without a tool name the
    // prefix stands alone.
    if (!tool_name.empty()) name += " " + std::string(tool_name);
    Attributes attrs = CommonAttributes(options);
    attrs.push_back(StringAttr("gen_ai.operation.name", "execute_tool"));
    attrs.push_back(StringAttr("gen_ai.tool.name", std::string(tool_name)));
    attrs.push_back(StringAttr("gen_ai.tool.call.id", std::string(tool_use_id)));
    attrs.push_back(StringAttr("gen_ai.tool.type", "function"));
    if (!toolset_name.empty()) {
      attrs.push_back(StringAttr("quorvelid.toolset.name", std::string(toolset_name)));
    }
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    // The description is a callback so that it is only built once a scope is found. It may be an
    // empty function, which would throw if called, and text that is empty or not valid UTF-8 is
    // not recorded.
    if (description) {
      std::string d = description();
      if (!d.empty() && json::IsValidUTF8(d))
        attrs.push_back(StringAttr("gen_ai.tool.description", d));
    }
    auto span = StartSpan(*scope, std::move(name), SpanKind::kInternal, context, std::move(attrs));
    // Context and span are replaced together, so the returned context carries the new span
    // whenever the span is returned.
    out = ContextSpan{ContextWithSpan(context, span), span};
  });
  return out;
}

void EndToolUseSpan(const base::Context& context, const std::shared_ptr<Span>& span,
                    std::string_view arguments, const std::optional<std::string>& result,
                    const Options& options, const base::Error* error) {
  if (!span) return;
  Guard([&] {
    // A context that is done counts as cancelled even when there is no error: the result is then
    // not recorded, but the status is still kOk.
    bool cancelled = (error != nullptr && IsCancellation(*error)) || context.Done();
    // Tested first so that arguments and result are not encoded for a span that will not keep
    // them.
    if (span->IsRecording() && ContentEnabled(options)) {
      Guard([&] {
        span->SetAttributes(ToolUseContent(arguments, result, cancelled, MaxContentBytes(options)));
      });
    }
    if (error == nullptr) {
      // A cancelled use that ends with an error gets no status at all, neither kOk nor an error.
      span->SetStatus(StatusCode::kOk);
    } else if (!cancelled) {
      SetErrorStatus(*span, *error, "tool_error");
    }
  });
  span->End();
}

ContextSpan StartEnvironmentWorkSpan(const base::Context& context, std::string_view environment_id,
                                     std::string_view work_id, std::string_view session_id,
                                     const Options& options) {
  ContextSpan out{context, nullptr};
  Guard([&] {
    std::optional<Scope> scope = TracerScope(options);
    if (!scope) return;
    // The conversation id is cleared on a copy, so this span never carries gen_ai.conversation.id
    // even when the options name one; the provider name is kept.
    Options without_conversation = options;
    without_conversation.conversation_id.clear();
    Attributes attrs = CommonAttributes(without_conversation);
    attrs.push_back(StringAttr("quorvelid.environment.id", std::string(environment_id)));
    attrs.push_back(StringAttr("quorvelid.environment.work.id", std::string(work_id)));
    attrs.push_back(StringAttr("quorvelid.session.id", std::string(session_id)));
    auto span = StartSpan(*scope, "quorvelid.environment.work", SpanKind::kInternal, context,
                          std::move(attrs));
    out = ContextSpan{ContextWithSpan(context, span), span};
  });
  return out;
}

}  // namespace kiv::telemetry
