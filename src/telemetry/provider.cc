/*
 * Holds the tracing state of the process behind one mutex and starts spans from it. StartSpan
 * settles the parent, from the context's span first and the process parent second, and then makes
 * either a recording span or one that just carries identity. Recording spans are also remembered
 * weakly, so EndOpenSpans can finish those still alive. Functions here take the non-recursive lock
 * themselves, so none that does may be called with it held.
 */
#include "kiv/telemetry/provider.h"

#include <algorithm>
#include <mutex>

#include <kiv/telemetry/propagation.h>

namespace kiv::telemetry {
namespace {

struct Platform {
  std::mutex mu;
  std::shared_ptr<SpanProcessor> processor;
  std::optional<Scope> forced_scope;
  bool propagators = false;
  std::optional<SpanContext> parent;
  Baggage baggage;
  std::function<void(const base::Error&)> handler;
  // Recording spans that may still be open; pruned as it grows.
  std::vector<std::weak_ptr<Span>> open;
  size_t prune_at = 64;
};

Platform& P() {
  static Platform* p = new Platform();  // never destroyed: spans may end during exit
  return *p;
}

// Their addresses serve as context keys, not their values, which is why two zeros do not clash.
// Being local to this file, they cannot be used as keys elsewhere by name.
const int kSpanKey = 0;
const int kNoRunParentKey = 0;

}  // namespace

void InstallProvider(std::shared_ptr<SpanProcessor> processor, std::optional<Scope> forced) {
  std::lock_guard lock(P().mu);
  P().processor = std::move(processor);
  P().forced_scope = std::move(forced);
}

// Spans already started hold their own reference to the processor, so this affects only spans
// started later.
void UninstallProvider() {
  std::lock_guard lock(P().mu);
  P().processor.reset();
  P().forced_scope.reset();
}

bool ProviderInstalled() {
  std::lock_guard lock(P().mu);
  return P().processor != nullptr;
}

void SetPropagatorsInstalled(bool installed) {
  std::lock_guard lock(P().mu);
  P().propagators = installed;
}

bool PropagatorsInstalled() {
  std::lock_guard lock(P().mu);
  return P().propagators;
}

void SetProcessParent(std::optional<SpanContext> parent, Baggage baggage) {
  std::lock_guard lock(P().mu);
  P().parent = std::move(parent);
  P().baggage = std::move(baggage);
}

void SetErrorHandler(std::function<void(const base::Error&)> handler) {
  std::lock_guard lock(P().mu);
  P().handler = std::move(handler);
}

void ReportError(const base::Error& error) {
  std::function<void(const base::Error&)> handler;
  {
    std::lock_guard lock(P().mu);
    // Copied out so that the handler runs without the lock; a handler that calls SetErrorHandler
    // or ReportError would otherwise deadlock.
    handler = P().handler;
  }
  if (handler) handler(error);
}

base::Context WithoutRunParent(const base::Context& context) {
  // The presence of the value is what counts; CutFromRunParent does not read the bool.
  return context.WithValue(&kNoRunParentKey, std::make_shared<const bool>(true));
}

bool CutFromRunParent(const base::Context& context) {
  return context.Value(&kNoRunParentKey) != nullptr;
}

base::Context ContextWithSpan(const base::Context& context, std::shared_ptr<Span> span) {
  return context.WithValue(&kSpanKey, std::move(span));
}

std::shared_ptr<Span> SpanFromContext(const base::Context& context) {
  // The stored pointer is untyped, so the cast is right only because ContextWithSpan, the one
  // writer under this key, stores a Span. With no value the result is null.
  return std::static_pointer_cast<Span>(std::const_pointer_cast<void>(context.Value(&kSpanKey)));
}

std::shared_ptr<Span> StartSpan(const Scope& scope, std::string name, SpanKind kind,
                                const base::Context& parent_context, Attributes attributes) {
  std::optional<SpanContext> parent;
  if (auto span = SpanFromContext(parent_context); span && span->context().IsValid()) {
    parent = span->context();
  }
  std::shared_ptr<SpanProcessor> processor;
  std::optional<Scope> forced;
  {
    std::lock_guard lock(P().mu);
    // The process parent is a fallback, used when the context has no valid span and was not cut
    // off. Reading it together with the processor and scope under one lock gives a consistent set.
    if (!parent && P().parent && !CutFromRunParent(parent_context)) parent = P().parent;
    processor = P().processor;
    forced = P().forced_scope;
  }
  if (!processor) {
    // No provider: the span only passes its parent's identity on.
    return std::make_shared<Span>(parent ? *parent : SpanContext());
  }
  SpanContext context;
  context.trace_id = parent ? parent->trace_id : NewTraceId();
  context.span_id = NewSpanId();
  // A new trace starts with the sampled flag set; a child copies its parent's flags and so its
  // sampling decision.
  context.flags = parent ? parent->flags : 1;
  if (parent) context.trace_state = parent->trace_state;
  // An unsampled parent yields a span with an id of its own in the same trace, but without data or
  // processor, so it does not enter the open list.
  if (parent && !parent->sampled()) return std::make_shared<Span>(context);
  SpanData data;
  data.context = context;
  if (parent) data.parent_span_id = parent->span_id;
  data.name = std::move(name);
  data.kind = kind;
  data.start_unix_nano = UnixNanoNow();
  data.scope = forced ? *forced : scope;
  // Later duplicates replace earlier ones, as SetAttribute does.
  for (Attribute& a : attributes) {
    bool replaced = false;
    for (Attribute& b : data.attributes) {
      if (b.key == a.key) {
        b.value = std::move(a.value);
        replaced = true;
        break;
      }
    }
    if (!replaced) data.attributes.push_back(std::move(a));
  }
  auto span = std::make_shared<Span>(std::move(data), std::move(processor));
  std::lock_guard lock(P().mu);
  auto& open = P().open;
  // Sweeps only at the threshold, then sets the next one to twice the survivors, so the cost per
  // span stays small. If 40 of 64 remain, the next sweep comes at 80; with 10 left it stays at 64.
  if (open.size() >= P().prune_at) {
    std::erase_if(open, [](const std::weak_ptr<Span>& w) {
      auto s = w.lock();
      return !s || s->ended();
    });
    P().prune_at = std::max<size_t>(64, open.size() * 2);
  }
  open.push_back(span);
  return span;
}

void EndOpenSpans() {
  std::vector<std::weak_ptr<Span>> open;
  {
    std::lock_guard lock(P().mu);
    // Takes the list in one step and ends the spans after the lock is released, so code run by End
    // may use the functions here. A span started after the swap is not covered by this call.
    open.swap(P().open);
  }
  for (auto& w : open) {
    if (auto span = w.lock()) span->End();
  }
}

std::vector<std::pair<std::string, std::string>> InjectHeaders(const Span& span,
                                                               bool with_baggage) {
  std::vector<std::pair<std::string, std::string>> out;
  Baggage baggage;
  {
    std::lock_guard lock(P().mu);
    if (!P().propagators) return out;
    if (with_baggage) baggage = P().baggage;
  }
  const SpanContext& c = span.context();
  if (c.IsValid()) {
    out.emplace_back("traceparent", FormatTraceparent(c));
    if (!c.trace_state.empty()) out.emplace_back("tracestate", c.trace_state);
  }
  // Does not depend on the span's validity: baggage can go out even when no traceparent does.
  if (!baggage.empty()) out.emplace_back("baggage", FormatBaggage(baggage));
  return out;
}

}  // namespace kiv::telemetry
