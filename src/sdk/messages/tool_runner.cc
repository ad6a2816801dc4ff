/*
 * Runs a conversation in which the model may call client tools, one request and one reply per
 * step. NextRequest answers the last reply's calls and builds the request, Send or Stream carries
 * it, and HandleResponse stores the reply in Params, so a step needs them in that order. The
 * blocking and streaming runners share this loop. With a message thread the history lives both in
 * Params and in the thread's engine, and TakeAppended and SyncThread reconcile the two. A
 * compaction request takes its own way: its reply replaces the history instead of extending it.
 */
#include "kiv/sdk/messages/tool_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <kiv/base/quote.h>
#include <kiv/base/thread_start.h>
#include <kiv/json/document.h>
#include <kiv/json/indent.h>
#include <kiv/sdk/helper_header.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/tracing.h>
#include <kiv/telemetry/provider.h>

namespace kiv::sdk::messages {
namespace {

// An empty string stands for a value that could not be serialised.
std::string ToJSON(const auto& value) {
  std::string out;
  if (!value.AppendJSON(&out)) return "";
  return out;
}

// Runs a clean-up on every way out of a scope.
class OnExit {
 public:
  explicit OnExit(std::function<void()> run) : run_(std::move(run)) {}
  // Copying is ruled out because each copy would run the clean-up again.
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { run_(); }

 private:
  std::function<void()> run_;
};

// Anything but a JSON string reads as empty, so callers compare types and names without checking
// for presence first.
std::string Str(json::View v) { return v.IsString() ? v.String() : std::string(); }

// Reads the name from the serialised form, so the lookup does not depend on which variant of the
// union is set. A definition without a string name gives an empty string.
std::string DefinitionName(const api::BetaToolUnionParam& def) {
  json::Document doc = json::Document::Parse(ToJSON(def));
  return Str(doc.root().Get("name"));
}

api::BetaToolUnionParam Definition(const BetaTool& tool) {
  api::BetaToolUnionParam def;
  auto& t = def.of_tool.emplace();
  t.name = tool.Name();
  t.description = tool.Description();  // present also when empty
  t.input_schema = tool.InputSchema();
  return def;
}

// The client tool calls after the reply's last "fallback" block.
struct Call {
  std::string id, name, input;
  std::string toolset;
};
// The first pass finds the last "fallback" block, the second collects the tool_use blocks behind
// it. For the content text, tool_use A, fallback, tool_use B, last_fallback is 2 and only B, at
// index 3, is returned.
std::vector<Call> UnansweredCalls(json::View reply) {
  json::View content = reply.Get("content");
  size_t last_fallback = 0;
  // Needed beside the index because 0 is also a real position: without the flag, a tool_use at
  // index 0 would be dropped from a reply that has no fallback block.
  bool any_fallback = false;
  size_t i = 0;
  for (json::View b : content) {
    if (Str(b.Get("type")) == "fallback") {
      last_fallback = i;
      any_fallback = true;
    }
    ++i;
  }
  std::vector<Call> out;
  i = 0;
  for (json::View b : content) {
    const bool after = !any_fallback || i > last_fallback;
    // Advanced before the continue below, so that skipped blocks are counted too.
    ++i;
    if (!after || Str(b.Get("type")) != "tool_use") continue;
    Call c{Str(b.Get("id")), Str(b.Get("name")), "", Str(b.Get("toolset_name"))};
    json::View input = b.Get("input");
    if (input.exists()) {
      json::AppendCompacted(input, c.input);
    } else {
      // A call without input still hands the tool a JSON text, not an empty string.
      c.input = "null";
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Gives calls only for a reply that stopped in order to have tools run. FinalTurnRequest uses
// UnansweredCalls directly, because it looks for calls left behind by a reply that stopped for
// another reason.
std::vector<Call> ClientCalls(json::View reply) {
  if (StepOutcome(Str(reply.Get("stop_reason"))) != "tools") return {};
  return UnansweredCalls(reply);
}

// Replays one change on the set of names. A removal erases the key instead of storing false, so
// presence in the map is what counts, and the outcome depends on applying changes in conversation
// order. Blocks of other types leave the set as it is.
void ApplyToolChange(json::View block, std::map<std::string, bool>& names) {
  const std::string type = Str(block.Get("type"));
  json::View tool = block.Get("tool");
  const std::string tool_type = Str(tool.Get("type"));
  if (type == "tool_removal") {
    if (tool_type == "tool_reference" && !Str(tool.Get("name")).empty()) {
      names.erase(Str(tool.Get("name")));
    }
  } else if (type == "tool_addition") {
    std::string name;
    if (tool_type == "tool_reference") name = Str(tool.Get("name"));
    if (tool_type == "tool_definition") name = Str(tool.Get("definition").Get("name"));
    if (!name.empty()) names[name] = true;
  }
}

// The id is set here, so neither ErrorResult nor a tool's output has to carry it.
api::BetaContentBlockParamUnion ToolResult(std::string id, api::BetaToolResultBlockParam r) {
  r.tool_use_id = std::move(id);
  api::BetaContentBlockParamUnion u;
  u.of_tool_result = std::move(r);
  return u;
}

// The failure travels to the model as a result marked is_error, so the loop can go on.
api::BetaToolResultBlockParam ErrorResult(std::string text) {
  api::BetaToolResultBlockParam r;
  api::BetaToolResultBlockParamContentUnion block;
  block.of_text.emplace().text = std::move(text);
  r.content.emplace().push_back(std::move(block));
  r.is_error = true;
  return r;
}

}  // namespace

// Lets the next request name the container of this reply. An id already set, in either form, is
// kept. A container record without an id gets only the id filled in, so its other settings
// survive; otherwise the plain string form is used.
void AdoptBetaContainer(api::BetaMessageNewParamsContainerUnion& container,
                        const BetaReply& reply) {
  json::Document doc = json::Document::Parse(std::string(reply.RawJSON()));
  const std::string id = Str(doc.root().Get("container").Get("id"));
  if (id.empty() || container.of_string.Valid() || container.GetID() != nullptr) return;
  if (container.of_container) {
    container.of_container->id = id;
  } else {
    container.of_string = id;
  }
}

// Sorts a stop reason into three ways on: run tools, send the conversation again as it stands, or
// end. Unknown and empty reasons count as "final".
std::string_view StepOutcome(std::string_view stop_reason) {
  if (stop_reason == "tool_use") return "tools";
  if (stop_reason == "pause_turn" || stop_reason == "compaction") return "continue";
  return "final";
}

BetaToolRunnerBase::BetaToolRunnerBase(BetaMessageService service, BetaTools tools,
                                       BetaToolRunnerParams params, RequestOptions options,
                                       FILE* warnings)
    : Params(std::move(params)), service_(std::move(service)), warnings_(warnings) {
  const bool had_tools = Params.params.tools.has_value();
  // Only the caller's own definitions are searched, so two tools of one name add two.
  const std::vector<api::BetaToolUnionParam> callers =
      Params.params.tools.value_or(std::vector<api::BetaToolUnionParam>{});
  // Makes the list present so that AddTool can append to it. If nothing was added and the caller
  // had left it unset, it is unset again below, which keeps "no list" distinct from "empty list".
  Params.params.tools.emplace(callers);
  for (const auto& tool : tools) {
    if (tool) AddTool(tool, callers);
  }
  if (Params.params.tools->empty() && !had_tools) Params.params.tools.reset();
  opts_.push_back(helperheader::With("BetaToolRunner"));
  opts_.insert(opts_.end(), options.begin(), options.end());
  // Whether a thread can be used depends on the service's options and the runner's together, so
  // both are joined for the test.
  RequestOptions all = service_.options();
  all.insert(all.end(), opts_.begin(), opts_.end());
  if (!Params.disable_thread && SupportsMessageThreads(all)) {
    thread_ = service_.NewThread();
  }
}

// Continues on an existing thread: Params starts from the thread's create parameters, and the
// tools given here are added to its definitions.
BetaToolRunnerBase::BetaToolRunnerBase(std::shared_ptr<BetaMessageThread> thread, BetaTools tools,
                                       RequestOptions options, FILE* warnings)
    : service_(thread->engine().service_options(), warnings),
      thread_(std::move(thread)),
      warnings_(warnings) {
  Params.params = thread_->CreateParams();
  const bool had_tools = Params.params.tools.has_value();
  auto& defs = Params.params.tools.emplace(
      Params.params.tools.value_or(std::vector<api::BetaToolUnionParam>{}));
  // The list being built is searched, so a second tool of one name adds no second definition.
  for (const auto& tool : tools) {
    if (tool) AddTool(tool, defs);
  }
  if (defs.empty() && !had_tools) Params.params.tools.reset();
  opts_.push_back(helperheader::With("BetaToolRunner"));
  opts_.insert(opts_.end(), options.begin(), options.end());
  // Turns the engine holds at this point count as taken, so TakeAppended will not add them again.
  thread_len_ = thread_->engine().Messages().size();
}

void BetaToolRunnerBase::AddTool(const std::shared_ptr<BetaTool>& tool,
                                 const std::vector<api::BetaToolUnionParam>& search) {
  const std::string name = tool->Name();
  // The local implementation is registered even when a definition of that name exists. The
  // existing definition is then what the model sees, while calls run this tool. For two tools of
  // one name, the later one runs.
  tool_map_[name] = tool;
  for (const auto& d : search) {
    if (DefinitionName(d) == name) return;
  }
  // Appended only after the search has ended: search may be this same vector, and growing it
  // inside the loop would invalidate the loop's iterators.
  Params.params.tools->push_back(Definition(*tool));
}

// Copies into Params the turns the engine has gained since the last exchange. With thread_len_ 4,
// a StoredCount of 3 and 6 turns of history, start is 4, turns 4 and 5 are copied, and thread_len_
// becomes 6. The cap at the history size keeps start in range when the history has become shorter.
void BetaToolRunnerBase::TakeAppended() {
  const std::vector<std::string>& history = thread_->engine().Messages();
  const size_t start =
      std::min(std::max(thread_len_, thread_->engine().StoredCount()), history.size());
  for (auto& turn : thread_->TurnsFrom(start)) Conversation().push_back(std::move(turn));
  thread_len_ = history.size();
}

// Gives the thread these parameters, replacing what it had, so turns it gained must be fetched
// with TakeAppended first if they are to be kept.
void BetaToolRunnerBase::SyncThread(const api::BetaMessageNewParams& params) {
  thread_->SetCreateParams(params);
  const size_t n = params.messages ? params.messages->size() : 0;
  // Zero lets the next TakeAppended start from StoredCount alone, as it stands then. Otherwise it
  // starts no lower than the n turns just handed over: 5 turns with a StoredCount of 3 give 5,
  // with a StoredCount of 5 they give 0.
  thread_len_ = n == thread_->engine().StoredCount() ? 0 : n;
}

// The position right behind the last assistant turn, where its tool results belong. The roles
// user, assistant, user give 2; without an assistant turn it is the end.
size_t BetaToolRunnerBase::AfterLastReply() {
  const auto& msgs = Conversation();
  for (size_t i = msgs.size(); i > 0; --i) {
    json::Document m = json::Document::Parse(ToJSON(msgs[i - 1]));
    if (Str(m.root().Get("role")) == "assistant") return i;
  }
  return msgs.size();
}

// Does nothing unless the request was a compaction on a thread. Sending it left the thread with
// the reduced compaction parameters, so the runner's own are put back. Appended turns are taken
// first, or handing over Params would lose them.
void BetaToolRunnerBase::LeaveCompaction(const api::BetaMessageNewParams& request) {
  if (!thread_ || request.compaction.IsZero()) return;
  TakeAppended();
  SyncThread(Params.params);
}

std::vector<api::BetaMessageParam>& BetaToolRunnerBase::Conversation() {
  if (!Params.params.messages) Params.params.messages.emplace();
  return *Params.params.messages;
}

void BetaToolRunnerBase::AppendMessages(const std::vector<api::BetaMessageParam>& messages) {
  auto& c = Conversation();
  c.insert(c.end(), messages.begin(), messages.end());
}

// Returns a copy and, unlike Conversation, does not create the list when it is unset.
std::vector<api::BetaMessageParam> BetaToolRunnerBase::Messages() const {
  return Params.params.messages.value_or(std::vector<api::BetaMessageParam>{});
}

// A queued change does not touch Params' tool list. It waits until FlushToolChanges puts it into
// the conversation as part of a system turn.
void BetaToolRunnerBase::QueueAddition(api::BetaToolUnionParam definition) {
  api::BetaSystemMessageParamContentUnion change;
  change.of_tool_addition.emplace().tool.of_tool_definition.emplace().definition =
      std::move(definition);
  pending_tool_changes_.push_back(std::move(change));
}

void BetaToolRunnerBase::AddTools(const BetaTools& tools) {
  for (const auto& tool : tools) {
    tool_map_[tool->Name()] = tool;
    QueueAddition(Definition(*tool));
  }
}

void BetaToolRunnerBase::AddToolParams(const std::vector<api::BetaToolUnionParam>& definitions) {
  for (const auto& def : definitions) {
    // The definition has no local implementation.
    if (std::string name = DefinitionName(def); !name.empty()) tool_map_.erase(name);
    QueueAddition(def);
  }
}

void BetaToolRunnerBase::RemoveTools(const BetaTools& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool->Name());
  RemoveToolsByNames(names);
}

// The local tool goes at once, while the model learns of it only with the next flush. A call to it
// that is still waiting in the last reply is therefore answered with a not-found error.
void BetaToolRunnerBase::RemoveToolsByNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    tool_map_.erase(name);
    api::BetaSystemMessageParamContentUnion change;
    change.of_tool_removal.emplace().tool.of_tool_reference.emplace().name = name;
    pending_tool_changes_.push_back(std::move(change));
  }
}

// Takes effect when NextRequest reaches a point where the history can be compacted. A second call
// before then replaces the first configuration, and a call while a compaction is under way is
// ignored.
void BetaToolRunnerBase::CompactBeforeNextTurn(api::BetaCompactionConfigUnionParam config) {
  if (compacting_) return;
  // A configuration with no summarize variant gets a default one.
  if (!config.of_summarize) config.of_summarize.emplace();
  pending_compaction_ = std::move(config);
}

// Starts from the local tools, then replays the changes in the system turns and last the queued
// ones, so the latest change to a name wins: a removal followed by an addition leaves it
// available. The result can hold names with no local implementation, which is why ExecuteToolUse
// also looks in tool_map_.
std::map<std::string, bool> BetaToolRunnerBase::AvailableToolNames() const {
  std::map<std::string, bool> names;
  for (const auto& [name, tool] : tool_map_) names[name] = true;
  for (const auto& m : Messages()) {
    json::Document doc = json::Document::Parse(ToJSON(m));
    if (Str(doc.root().Get("role")) != "system") continue;
    for (json::View block : doc.root().Get("content")) ApplyToolChange(block, names);
  }
  for (const auto& change : pending_tool_changes_) {
    json::Document doc = json::Document::Parse(ToJSON(change));
    ApplyToolChange(doc.root(), names);
  }
  return names;
}

void BetaToolRunnerBase::FlushToolChanges() {
  if (pending_tool_changes_.empty()) return;
  if (last_message_) {
    json::Document doc = json::Document::Parse(std::string(last_message_->RawJSON()));
    // After a paused turn the changes stay queued, so no system turn comes between the paused
    // reply and its continuation.
    if (Str(doc.root().Get("stop_reason")) == "pause_turn") return;
  }
  api::BetaMessageParam turn;
  turn.of_system.emplace().content = std::move(pending_tool_changes_);
  Conversation().push_back(std::move(turn));
  // The vector was moved from, and only clearing it guarantees that it is empty for the next
  // change.
  pending_tool_changes_.clear();
}

// Produces a result for each call it is given: an unknown tool and a failing tool both become
// error results for the model.
api::BetaContentBlockParamUnion BetaToolRunnerBase::ExecuteToolUse(
    const base::Context& ctx, const std::map<std::string, bool>& names, const ToolCall& call) {
  api::BetaToolResultBlockParam r;
  auto it = tool_map_.find(call.name);
  // Both tests are needed: names reflects removals recorded in the conversation, tool_map_ tells
  // whether there is something to run.
  if (names.count(call.name) == 0 || it == tool_map_.end()) {
    r = ErrorResult(fmt::format("Error: Tool '{}' not found", call.name));
  } else {
    const BetaTool& tool = *it->second;
    telemetry::ContextSpan traced = telemetry::StartToolUseSpan(
        ctx, telemetry::ClientToolUsePrefix(tool), call.name, call.toolset,
        [&tool] { return tool.Description(); }, telemetry_, call.id, {});
    auto out = ExecuteTool(*it->second, traced.context, call.input);
    if (!out) {
      r = ErrorResult(fmt::format("Error: {}", out.error().message()));
    } else if (!out->empty()) {
      r.content = std::move(*out);
    }
    if (traced.span) {
      // What goes back to the model: the result's content blocks.
      json::Document sent = json::Document::Parse(ToJSON(ToolResult(call.id, r)));
      std::string content(sent.root().Get("content").RawJSON());
      telemetry::EndToolUseSpan(traced.context, traced.span, call.input,
                                content.empty() ? std::string("[]") : content, telemetry_,
                                out ? nullptr : &out.error());
    }
  }
  return ToolResult(call.id, std::move(r));
}

// Runs the reply's calls in parallel and gathers their results into one user turn. Each task
// writes only the element of its own index, so no lock is needed and the results keep the order of
// the calls, whichever finishes first. No calls gives no turn.
base::Result<std::optional<api::BetaMessageParam>> BetaToolRunnerBase::ExecuteTools(
    const base::Context& ctx, const BetaReply& reply) {
  json::Document doc = json::Document::Parse(std::string(reply.RawJSON()));
  std::vector<Call> calls = ClientCalls(doc.root());
  if (calls.empty()) return std::nullopt;
  // Worked out once before the tasks start, so the calls of one reply are all judged by the same
  // set.
  const std::map<std::string, bool> names = AvailableToolNames();
  auto group = ctx.WithCancel();
  base::CancelOnExit release(group.cancel);
  // Sized in advance, because the tasks hold references to these vectors and write while others
  // are still being started.
  std::vector<api::BetaContentBlockParamUnion> slots(calls.size());
  std::vector<std::optional<base::Error>> failures(calls.size());
  {
    // The jthreads join when this inner scope closes, so slots and failures are read only after
    // the last write.
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < calls.size(); ++i) {
      // The index is captured by value because the loop goes on changing it while tasks run.
      auto task = [&, i] {
        // Only a cancelled context counts as a failure here. Calls not yet started then stop too,
        // and the whole turn is given up; a tool's own error is already an ordinary result.
        if (auto err = group.context.Err()) {
          failures[i] = *err;
          group.cancel();
          return;
        }
        slots[i] =
            ExecuteToolUse(group.context, names,
                           ToolCall{calls[i].id, calls[i].name, calls[i].input, calls[i].toolset});
      };
      // A call that finds no thread of its own runs on this one, before the next is started.
      if (!base::ThreadStartAsError([&] { return tasks.emplace_back(task).get_id(); })) task();
    }
  }  // every task has ended
  for (const auto& f : failures) {
    if (f) return std::unexpected(*f);
  }
  api::BetaMessageParam turn;
  turn.of_user.emplace().content = std::move(slots);
  return turn;
}

// Whether the turns after the reply already hold a result for each of its calls, as they do
// after a step whose send failed.
bool BetaToolRunnerBase::HasResultTurnFor(const BetaReply& reply) {
  json::Document doc = json::Document::Parse(std::string(reply.RawJSON()));
  std::vector<Call> calls = ClientCalls(doc.root());
  const auto msgs = Messages();
  // Stays at the size when there is no assistant turn, which the test below reads as no results.
  size_t after = msgs.size();
  for (size_t i = msgs.size(); i > 0; --i) {
    json::Document m = json::Document::Parse(ToJSON(msgs[i - 1]));
    if (Str(m.root().Get("role")) == "assistant") {
      after = i;
      break;
    }
  }
  if (after == msgs.size() || calls.empty()) return false;
  for (size_t i = after; i < msgs.size(); ++i) {
    json::Document m = json::Document::Parse(ToJSON(msgs[i]));
    if (Str(m.root().Get("role")) != "user") continue;
    std::vector<std::string> ids;
    for (json::View b : m.root().Get("content")) {
      if (Str(b.Get("type")) == "tool_result") ids.push_back(Str(b.Get("tool_use_id")));
    }
    // The ids must match in number and order, which is how ExecuteTools writes them: for the calls
    // a, b a turn holding b, a does not count.
    bool all = ids.size() == calls.size();
    for (size_t k = 0; all && k < calls.size(); ++k) all = ids[k] == calls[k].id;
    if (all) return true;
  }
  return false;
}

std::optional<base::Error> BetaToolRunnerBase::CheckCanCompact() {
  if (!pending_compaction_) return std::nullopt;
  for (const auto& edit : Params.params.context_management.edits.value_or(
           std::vector<api::BetaContextManagementConfigEditUnionParam>{})) {
    if (edit.of_compact20260112) {
      // Dropped together with the error, so that the next step does not fail again over the same
      // compaction.
      pending_compaction_.reset();
      return base::Error(
          "quorvelid: CompactBeforeNextTurn cannot be used while Params.ContextManagement has a "
          "compaction edit because the API does not accept a compaction block together with one; "
          "remove the edit and call it again");
    }
  }
  return std::nullopt;
}

// Ends the loop, with one compaction request as a possible last step. A reply cut off by
// "max_tokens" may hold a tool_use: ClientCalls finds nothing there, but UnansweredCalls does, and
// the compaction is then skipped with a warning.
std::optional<api::BetaMessageNewParams> BetaToolRunnerBase::FinalTurnRequest(
    const BetaReply& last) {
  completed_ = true;
  if (!pending_compaction_) return std::nullopt;
  json::Document doc = json::Document::Parse(std::string(last.RawJSON()));
  if (UnansweredCalls(doc.root()).empty()) return CompactionRequest();
  const std::string warning = fmt::format(
      "Warning: The tool runner skipped the pending compaction because the last turn "
      "(stop_reason {}) ended with tool calls that were not run. Call CompactBeforeNextTurn "
      "again if you continue the conversation.\n",
      base::Quote(Str(doc.root().Get("stop_reason"))));
  (void)std::fwrite(warning.data(), 1, warning.size(), warnings_);
  pending_compaction_.reset();
  return std::nullopt;
}

// Needs pending_compaction_ to be set. The fields are cleared on a copy, so Params keeps them for
// the turns after the compaction.
api::BetaMessageNewParams BetaToolRunnerBase::CompactionRequest() {
  api::BetaCompactionConfigUnionParam config = std::move(*pending_compaction_);
  // Moving the value out leaves the optional engaged, so it must be reset or the compaction would
  // be requested again.
  pending_compaction_.reset();
  compacting_ = true;
  api::BetaMessageNewParams p = Params.params;
  // The fields the API does not take together with compaction.
  p.context_management = {};
  p.stop_sequences.reset();
  p.output_format = {};
  p.output_config.format = {};
  // Only the choices that force a tool call are dropped; other choices stay.
  if (p.tool_choice.of_any || p.tool_choice.of_tool) p.tool_choice = {};
  if (p.fallbacks.of_beta_fallback_array) {
    for (auto& fallback : *p.fallbacks.of_beta_fallback_array) fallback.output_config.format = {};
  }
  p.compaction = std::move(config);
  // A new server thread with the whole conversation.
  if (thread_) thread_->engine().Recreate();
  return p;
}

// Swaps the whole history for the summary in the reply.
base::Status BetaToolRunnerBase::FinishCompaction(const api::BetaMessageNewParams& request,
                                                  const BetaReply& reply) {
  // If the messages differ from those sent, the summary does not cover them, and replacing them
  // would lose the change.
  if (Params.params.messages != request.messages) {
    return base::Fail(
        "quorvelid: the tool runner's messages were changed while the conversation was being "
        "compacted, so the compaction response did not replace them; change Params.Messages "
        "once the compaction response has been read");
  }
  json::Document doc = json::Document::Parse(std::string(reply.RawJSON()));
  bool summary = false;
  for (json::View b : doc.root().Get("content")) {
    json::View c = b.Get("content");
    if (Str(b.Get("type")) == "compaction" && c.IsString() && !c.String().empty()) summary = true;
  }
  if (!summary) {
    static constexpr std::string_view kWarning =
        "Warning: Compaction produced no summary, so the tool runner kept the conversation as "
        "it is.\n";
    (void)std::fwrite(kWarning.data(), 1, kWarning.size(), warnings_);
    // The reply is not recorded either, so last_message_ is still the one from before the
    // compaction.
    return {};
  }
  // Tools removed in the history being replaced stay removed.
  const auto names = AvailableToolNames();
  for (auto it = tool_map_.begin(); it != tool_map_.end();) {
    it = names.count(it->first) ? std::next(it) : tool_map_.erase(it);
  }
  last_message_ = reply;
  const api::BetaMessageParam summary_turn = reply->ToParam();
  Params.params.messages = std::vector<api::BetaMessageParam>{summary_turn};
  if (thread_) {
    // Done after the replacement, so turns taken from the thread land behind the summary.
    TakeAppended();
    thread_->engine().RestartFrom(BetaTurnJSON(summary_turn));
  }
  return {};
}

// Stores the reply as last_message_, from which the next NextRequest decides how to go on, and
// appends it to the history.
base::Status BetaToolRunnerBase::HandleResponse(const api::BetaMessageNewParams& request,
                                                const BetaReply& reply) {
  if (compacting_) return FinishCompaction(request, reply);
  last_message_ = reply;
  if (thread_) {
    // The thread stores no refused turn, so neither does the runner.
    json::Document doc = json::Document::Parse(std::string(reply.RawJSON()));
    // last_message_ is already set, so the next step still sees the refusal and ends the loop.
    if (Str(doc.root().Get("stop_reason")) == "refusal") return {};
  }
  Conversation().push_back(reply->ToParam());
  const size_t sent = request.messages ? request.messages->size() : 0;
  // The turns sent plus the reply: with 3 sent, a size of 4 means nothing else arrived, while 5
  // means a turn was added meanwhile and the local history must be kept.
  if (thread_ && Conversation().size() == sent + 1) {
    // Nothing was added while the request ran: take the thread's own form of the history.
    Conversation() = thread_->TurnsFrom(0);
    thread_len_ = thread_->engine().Messages().size();
  }
  AdoptBetaContainer(Params.params.container, reply);
  return {};
}

// Decides the next step; an empty result means the loop is over. Settings are checked before tools
// run, so a request that would be rejected here causes no tool side effects.
base::Result<std::optional<api::BetaMessageNewParams>> BetaToolRunnerBase::NextRequest(
    const base::Context& ctx) {
  if (completed_) return std::nullopt;
  bool continued = false;
  if (thread_) {
    TakeAppended();
    // Read before SyncThread hands the thread its new parameters.
    continued = thread_->engine().Continues();
    SyncThread(Params.params);
  }
  if (!Params.params.thread.IsZero()) {
    return base::Fail(
        "quorvelid: Params.Thread cannot be set on a tool runner because the runner sets it "
        "itself; leave it unset, and set DisableThread when you create the runner to run "
        "without a message thread");
  }
  if (!Params.params.compaction.IsZero()) {
    // Cleared so that the following step can go ahead.
    Params.params.compaction = {};
    return base::Fail(
        "quorvelid: Params.Compaction cannot be set on a tool runner because every request in "
        "the loop would compact again, so it was cleared; call CompactBeforeNextTurn when the "
        "conversation should be compacted instead");
  }
  if (auto err = CheckCanCompact()) return std::unexpected(*err);
  // After a compaction the earlier reply is ignored: the conversation is simply sent on, and no
  // calls are looked for.
  std::optional<BetaReply> last = compacting_ ? std::nullopt : last_message_;
  compacting_ = false;
  std::string_view outcome = "final";
  if (last) {
    json::Document doc = json::Document::Parse(std::string(last->RawJSON()));
    outcome = StepOutcome(Str(doc.root().Get("stop_reason")));
    if (outcome != "continue" && ClientCalls(doc.root()).empty()) return FinalTurnRequest(*last);
  }
  // Zero or less means no limit. With a limit of 2, the third call ends the loop, and the tools
  // the second reply asked for are not run. Compaction requests are not counted, since they return
  // before the increment.
  if (Params.max_iterations > 0 && iteration_count_ >= Params.max_iterations) {
    completed_ = true;
    return std::nullopt;
  }
  if (thread_) {
    // Before any tool runs: the thread must be able to take the next request as it stands.
    KIV_RETURN_IF_ERROR(thread_->engine().CheckPlan(opts_));
    if (continued && last) {
      KIV_RETURN_IF_ERROR(thread_->engine().CheckUnchanged());
    }
  }
  // After a failed send the result turn of this reply is already in the conversation; its
  // calls are not run a second time.
  if (last && outcome != "continue" && !HasResultTurnFor(*last)) {
    KIV_ASSIGN_OR_RETURN(auto turn, ExecuteTools(ctx, *last));
    if (turn && thread_) {
      // Right after the reply it answers, also when turns were appended after it.
      TakeAppended();
      auto& c = Conversation();
      c.insert(c.begin() + static_cast<std::ptrdiff_t>(AfterLastReply()), std::move(*turn));
    } else if (turn) {
      Conversation().push_back(std::move(*turn));
    }
  }
  // Comes after the tool results, so the system turn does not separate them from the reply they
  // answer.
  FlushToolChanges();
  // Compacts only once the calls have their results. After a "continue" outcome the compaction
  // stays pending for a later step.
  if (pending_compaction_ && outcome != "continue") return CompactionRequest();
  ++iteration_count_;
  return Params.params;
}

// The thread is synced with the request and not with Params, because a compaction request differs
// from Params.
base::Result<BetaReply> BetaToolRunnerBase::Send(const base::Context& ctx,
                                                 const api::BetaMessageNewParams& request) {
  if (!thread_) return service_.New(ctx, request, opts_);
  // The thread decides whether the whole history or only the unsent turns go out.
  SyncThread(request);
  return thread_->Send(ctx, {}, ThreadOptions(request));
}

// The runner's options and the request record's header members, which the thread's body does
// not carry (its beta tags travel with the thread's settings).
RequestOptions BetaToolRunnerBase::ThreadOptions(const api::BetaMessageNewParams& request) const {
  RequestOptions out = opts_;
  std::vector<std::pair<std::string, std::string>> headers;
  request.AppendHeaders(&headers);
  for (auto& [name, value] : headers) {
    if (name != "quorvelid-beta") out.push_back(option::WithHeader(name, value));
  }
  return out;
}

BetaToolRunnerBase::StepStream BetaToolRunnerBase::Stream(
    const base::Context& ctx, const api::BetaMessageNewParams& request) {
  if (!thread_) return StepStream(service_.NewStreaming(ctx, request, opts_));
  SyncThread(request);
  return StepStream(thread_->SendStreaming(ctx, {}, ThreadOptions(request)));
}

// Opens one span on the first step and keeps it for the steps that follow. loop_span_off_
// remembers that tracing gave no span, so the options are not gathered again on each step; ending
// or stopping the span clears it, so a later step may try again.
base::Context BetaToolRunnerBase::InLoopSpan(const base::Context& ctx) {
  if (completed_ || loop_span_off_) return ctx;
  if (!loop_span_) {
    const auto& p = Params.params;
    bool structured = !p.output_config.format.IsZero() || !p.output_format.IsZero();
    // In the order a request of the loop applies them: the service's, the thread's, the loop's.
    RequestOptions options = service_.options();
    if (thread_) {
      const RequestOptions& own = thread_->engine().options();
      options.insert(options.end(), own.begin(), own.end());
    }
    options.insert(options.end(), opts_.begin(), opts_.end());
    telemetry_ = OpenTelemetryOptions(ctx, options);
    loop_span_ =
        telemetry::HeldSpan(telemetry::StartToolRunnerSpan(ctx, p.model, structured, telemetry_));
    loop_span_off_ = !loop_span_;
  }
  return loop_span_ ? telemetry::ContextWithSpan(ctx, loop_span_.get()) : ctx;
}

void BetaToolRunnerBase::EndLoopSpan(const base::Error* error) {
  loop_span_off_ = false;
  loop_span_.End(error);
}

void BetaToolRunnerBase::StopLoopSpan() {
  loop_span_off_ = false;
  loop_span_.Stop();
}

// One step of the loop. An empty optional means it has ended, which is distinct from an error.
base::Result<std::optional<BetaReply>> BetaToolRunner::NextMessage(const base::Context& caller) {
  if (completed_) {
    // The loop's last request (a compaction) left the span open for its reply.
    EndLoopSpan(nullptr);
    return std::nullopt;
  }
  const base::Context ctx = InLoopSpan(caller);
  auto request = NextRequest(ctx);
  if (!request) {
    err_ = request.error();
    EndLoopSpan(&*err_);
    return std::unexpected(request.error());
  }
  if (!*request) {
    EndLoopSpan(nullptr);
    return std::nullopt;
  }
  // Set up before sending, so the thread gets the runner's parameters back whether the request
  // succeeds or fails.
  const OnExit leave([&] { LeaveCompaction(**request); });
  auto reply = Send(ctx, **request);
  if (!reply) {
    // A failed compaction replaced nothing, so the next step must look at last_message_ again.
    compacting_ = false;
    err_ = reply.error();
    EndLoopSpan(&*err_);
    // err_ keeps the plain error, while the caller receives it wrapped.
    return std::unexpected(base::Error::Wrap("failed to get next message", reply.error()));
  }
  if (auto s = HandleResponse(**request, *reply); !s) {
    err_ = s.error();
    EndLoopSpan(&*err_);
    return std::unexpected(s.error());
  }
  return std::optional<BetaReply>(std::move(*reply));
}

base::Result<std::optional<BetaReply>> BetaToolRunner::RunToCompletion(const base::Context& ctx) {
  while (true) {
    KIV_ASSIGN_OR_RETURN(auto r, NextMessage(ctx));
    // Still empty if the loop ended before any reply was stored.
    if (!r) return last_message_;
  }
}

// Visits replies until the loop ends, a step fails or visit returns false. An error is passed
// once, with a null reply, and ends the loop.
void BetaToolRunner::All(const base::Context& ctx,
                         const std::function<bool(const BetaReply*, const base::Error*)>& visit) {
  const OnExit stop([&] { StopLoopSpan(); });
  while (true) {
    auto r = NextMessage(ctx);
    err_ = r ? std::nullopt : std::optional<base::Error>(r.error());
    if (r && *r) {
      if (!visit(&**r, nullptr)) return;
      continue;
    }
    if (!r) visit(nullptr, &r.error());
    return;
  }
}

// Events reach the visitor as they arrive while the accumulator builds the whole reply.
// HandleResponse runs only when the stream ends without error, so after an early stop or a failure
// the partial reply does not enter the history.
void BetaToolRunnerStreaming::NextStreaming(const base::Context& caller,
                                            const BetaStreamVisitor& visit) {
  if (completed_) return;
  const base::Context ctx = InLoopSpan(caller);
  const BetaStreamEvent empty;
  auto request = NextRequest(ctx);
  if (!request) {
    err_ = request.error();
    EndLoopSpan(&*err_);
    visit(empty, &*err_);
    return;
  }
  if (!*request) {
    EndLoopSpan(nullptr);
    return;
  }
  StepStream stream = Stream(ctx, **request);
  bool taken = false;
  // Declared after the stream, so it runs while the stream still exists. An unfinished compaction
  // must clear compacting_, or the next step would ignore the last reply as if the history had
  // been replaced.
  const OnExit cleanup([&] {
    if (!taken) compacting_ = false;
    stream.Close();
    LeaveCompaction(**request);
  });
  MessageAccumulator message;
  while (stream.Next()) {
    // Accumulated before the visitor sees it, so a visited event is already part of the reply.
    if (auto s = message.Accumulate(*stream.Current()); !s) {
      err_ = base::Error::Wrap("failed to accumulate streaming event", s.error());
      EndLoopSpan(&*err_);
      visit(empty, &*err_);
      return;
    }
    if (!visit(stream.Current(), nullptr)) {
      StopLoopSpan();
      return;
    }
  }
  if (stream.Err()) {
    err_ = *stream.Err();
    EndLoopSpan(&*err_);
    visit(empty, &*err_);
    return;
  }
  taken = true;
  if (auto s = HandleResponse(**request, message.BetaMessage()); !s) {
    err_ = s.error();
    EndLoopSpan(&*err_);
    visit(empty, &*err_);
    return;
  }
  // NextRequest has set this when the step was the final compaction. AllStreaming starts no
  // further step then, so the span is closed here.
  if (completed_) EndLoopSpan(nullptr);
}

void BetaToolRunnerStreaming::AllStreaming(const base::Context& ctx,
                                           const std::function<bool(Step&)>& visit) {
  const OnExit stop([&] { StopLoopSpan(); });
  while (!completed_) {
    Step step(this, ctx);
    if (!visit(step)) return;
  }
}

}  // namespace kiv::sdk::messages
