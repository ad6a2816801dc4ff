/*
 * Holds a conversation as the full list of turns plus a record of the leading turns the service
 * has taken, and sends either the new turns or the whole history. The link state decides which:
 * continue from the last reply, create a thread, or go without one. A turn opens with StartTurn,
 * is planned, sent and recorded, and closes with EndTurn, which takes the caller's turns back
 * unless the outcome was stored. A recoverable error changes the link and the request is planned
 * again. For streams, ThreadStream keeps the turn open and folds the events until the message
 * stops, the stream ends or it is closed.
 */
#include "kiv/sdk/messages/thread.h"

#include <algorithm>
#include <utility>

#include <kiv/api/ops.h>
#include <kiv/json/document.h>
#include <kiv/json/editor.h>
#include <kiv/json/param_encode.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/client_base.h>
#include <kiv/sdk/helper_header.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/messages/message_service.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk::messages {
namespace {

void WriteCanonical(json::View v, std::string& out) {
  if (v.IsObject()) {
    std::vector<json::View> members(v.begin(), v.end());
    // Stable, so members that repeat a key keep their relative order and the output is
    // deterministic.
    std::stable_sort(members.begin(), members.end(),
                     [](json::View a, json::View b) { return a.key() < b.key(); });
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ',';
      json::AppendString(out, members[i].key());
      out += ':';
      WriteCanonical(members[i], out);
    }
    out += '}';
  } else if (v.IsArray()) {
    out += '[';
    bool first = true;
    for (json::View item : v) {
      if (!first) out += ',';
      first = false;
      WriteCanonical(item, out);
    }
    out += ']';
  } else if (v.IsString()) {
    json::AppendString(out, v.String());
  } else {
    out += v.RawJSON();
  }
}

// Drops "cache_control" members from a block and from the blocks nested in it.
void WriteWithoutCacheControl(json::View v, std::string& out) {
  if (v.IsArray()) {
    out += '[';
    bool first = true;
    for (json::View item : v) {
      if (!first) out += ',';
      first = false;
      WriteWithoutCacheControl(item, out);
    }
    out += ']';
    return;
  }
  if (!v.IsObject()) {
    out += v.RawJSON();
    return;
  }
  out += '{';
  bool first = true;
  for (json::View m : v) {
    std::string key = m.key();
    if (key == "cache_control") continue;
    if (!first) out += ',';
    first = false;
    json::AppendString(out, key);
    out += ':';
    // Only these members can hold nested blocks. Anything else is copied untouched, so a tool
    // input with a "cache_control" member of its own keeps it.
    if (key == "content" || key == "source" || key == "tool" || key == "definition" ||
        key == "tool_references") {
      WriteWithoutCacheControl(m, out);
    } else {
      out += m.RawJSON();
    }
  }
  out += '}';
}

std::string WithoutCacheControl(const std::string& turn) {
  json::Document doc = json::Document::Parse(turn);
  if (!doc.root().IsObject()) return turn;
  std::string out;
  WriteWithoutCacheControl(doc.root(), out);
  return out;
}

// An absent member gives an empty string while a null one gives "null", so the two compare as
// different.
std::string MemberCanonical(const json::Document& doc, std::string_view key) {
  json::View v = doc.root().Get(key);
  if (!v.exists()) return "";
  std::string out;
  WriteCanonical(v, out);
  return out;
}

// The value must already be JSON text, quotes included for a string. The text stays as it was when
// the edit fails.
void Set(std::string& text, std::string_view key, std::string_view value) {
  if (auto edited = json::SetMember(text, key, value)) text = std::move(*edited);
}
void Delete(std::string& text, std::string_view key) {
  if (auto edited = json::DeleteMember(text, key)) text = std::move(*edited);
}

// The items are joined as they are, so each must be encoded JSON; no items give "[]".
std::string Array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out + "]";
}

// The warning that a create of this body writes, as the service's creates do.
void WarnOfDeprecatedThinkingIn(const ThreadSettings& settings, const json::Document& body) {
  WarnOfDeprecatedThinking(settings.warnings,
                           body.root().Get("thinking").Get("type").String() == "enabled",
                           body.root().Get("model").String());
}

template <class T>
sse::Stream<T> ErrorStream(base::Error error) {
  return sse::Stream<T>(nullptr, std::move(error));
}

Call ThreadCall(const std::string& body, const std::vector<std::string>& betas,
                const std::vector<std::pair<std::string, std::string>>& headers,
                RequestOptions options) {
  Call call;
  // The body is captured by copy, so the callback does not depend on the plan it came from.
  call.params.json = [body]() -> base::Result<std::string> { return body; };
  for (const std::string& tag : betas) call.headers.emplace_back("quorvelid-beta", tag);
  call.headers.insert(call.headers.end(), headers.begin(), headers.end());
  call.options = std::move(options);
  return call;
}

}  // namespace

// The result serves to compare turns, systems and tools; requests carry the turns as the caller
// wrote them.
std::string CanonicalJSON(std::string_view json_text) {
  json::Document doc = json::Document::Parse(std::string(json_text));
  std::string out;
  WriteCanonical(doc.root(), out);
  return out;
}

// The thread must be owned by a shared_ptr, because SendStreaming hands itself to the stream
// through shared_from_this.
std::shared_ptr<MessageThread> MessageThread::New(RequestOptions service_options,
                                                  ThreadSettings settings, RequestOptions options) {
  return std::shared_ptr<MessageThread>(
      new MessageThread(std::move(service_options), std::move(settings), std::move(options)));
}

MessageThread::MessageThread(RequestOptions service_options, ThreadSettings settings,
                             RequestOptions options)
    : service_options_(std::move(service_options)),
      settings_(std::move(settings)),
      options_(std::move(options)) {}

void MessageThread::Append(const std::vector<std::string>& turns) {
  for (const std::string& turn : turns) {
    // StoreTurn already put the reply into the history, so a caller who passes it back does not
    // get it twice. With history [u1, a1], both stored, appending [a1, u2] adds u2 alone. The skip
    // applies only while nothing follows the stored turns.
    bool repeats_reply = !stored_.empty() && stored_.size() == history_.size() &&
                         stored_.back().reply && CanonicalJSON(turn) == stored_.back().sent;
    if (!repeats_reply) history_.push_back(turn);
  }
}

std::string MessageThread::ReplyTurn(std::string_view reply_json) const {
  if (settings_.reply_turn) return settings_.reply_turn(reply_json);
  auto encoded = json::Marshal(Owned<api::Message>(std::string(reply_json))->ToParam());
  return encoded ? *encoded : std::string();
}

// Searches from the back because the last stored entries may be sent turns whose reply left
// nothing to keep. A reply set by RestartFrom has no JSON, so it gives an empty string.
std::string MessageThread::LastReplyJSON() const {
  for (auto it = stored_.rbegin(); it != stored_.rend(); ++it) {
    if (it->reply) return it->reply_json;
  }
  return "";
}

// The fork inherits the turns and what is known to be stored, but not the parent's place in its
// thread: its first request creates a thread of its own, unless the parent already went
// unthreaded. The body stays the fork's own, so its System and Tools may differ.
void MessageThread::ForkFrom(const MessageThread& parent) {
  history_ = parent.history_;
  stored_ = parent.stored_;
  settings_.warnings = parent.settings_.warnings;
  settings_.model_limit = parent.settings_.model_limit;
  link_ = parent.link_ == Link::kNone ? Link::kNone : Link::kCreate;
  after_not_found_ = false;
}

// The stored ID outlives a switch back to create, so it counts only while the link is continue.
std::string MessageThread::PreviousMessageID() const {
  return link_ == Link::kContinue ? previous_message_id_ : std::string();
}

// Going unthreaded is final here: later resets to create leave it in place.
void MessageThread::SetCreate(bool after_not_found) {
  if (link_ == Link::kNone) return;
  link_ = Link::kCreate;
  after_not_found_ = after_not_found;
}

bool MessageThread::KeepsStored(const std::vector<std::string>& turns) const {
  if (turns.size() < stored_.size()) return false;
  for (size_t i = 0; i < stored_.size(); ++i) {
    // Compared in canonical form, so a turn that was merely reformatted or had its keys reordered
    // still counts as stored.
    if (stored_[i].sent != CanonicalJSON(turns[i])) return false;
  }
  return true;
}

// When the history no longer begins with the stored turns, the service's thread does not match it,
// so the record is dropped and the whole history goes into a new thread. During a turn this does
// nothing; the next StartTurn makes the check.
void MessageThread::AdoptHistory() {
  if (in_turn_ || KeepsStored(history_)) return;
  stored_.clear();
  SetCreate();
}

base::Status MessageThread::StartTurn(const std::vector<std::string>& turns,
                                      const RequestOptions& options) {
  RequestOptions all = service_options_;
  all.insert(all.end(), options_.begin(), options_.end());
  all.insert(all.end(), options.begin(), options.end());
  if (!SupportsMessageThreads(all)) {
    return base::Fail(
        "quorvelid: message threads are not available on this client; use "
        "Beta.Messages.New with the whole history instead");
  }
  if (in_turn_) {
    return base::Fail(
        "quorvelid: another turn is in progress on this message thread; wait for it to end, or "
        "close its stream");
  }
  // Must run before in_turn_ is set, which would turn it into a no-op. Afterwards stored_ is a
  // prefix of history_, which the length comparison below relies on.
  AdoptHistory();
  given_start_ = history_.size();
  Append(turns);
  // Counts what was really added, not turns.size(), since Append may skip a repeated reply.
  // EndTurn removes exactly this range.
  given_count_ = history_.size() - given_start_;
  // A turn that adds nothing after an interrupted reply asks for that reply again.
  if (history_.size() == stored_.size() && !stored_.empty() && stored_.back().partial) {
    // Equal lengths mean that the last entry of both lists is the same interrupted reply, so both
    // drop it and stay aligned.
    stored_.pop_back();
    history_.pop_back();
    given_start_ = history_.size();
  }
  in_turn_ = true;
  return {};
}

// A count above zero means that nothing was stored, because of an error or a refusal, so the added
// turns leave the history and the caller may send them again. With given_start_ 4 and given_count_
// 2, entries 4 and 5 go. The size check covers a history that was replaced by a shorter one during
// the turn.
void MessageThread::EndTurn() {
  in_turn_ = false;
  if (given_count_ > 0 && history_.size() >= given_start_ + given_count_) {
    history_.erase(history_.begin() + static_cast<std::ptrdiff_t>(given_start_),
                   history_.begin() + static_cast<std::ptrdiff_t>(given_start_ + given_count_));
  }
  given_count_ = 0;
  // Runs last, when the thread is already free for another turn.
  if (on_turn_end_) on_turn_end_();
}

base::Status MessageThread::ChangedSince(const std::string& system,
                                         const std::string& tools) const {
  std::vector<std::string> changed;
  if (system != created_system_) changed.push_back("System");
  if (tools != created_tools_) changed.push_back("Tools");
  if (changed.empty()) return {};
  std::string text = "quorvelid: " + changed[0];
  if (changed.size() > 1) text += " and " + changed[1];
  text +=
      " cannot be changed on a message thread because the API keeps the System and Tools the "
      "thread was created with; to change them, start a new thread with Fork";
  if (tools != created_tools_) {
    text +=
        "; to add or remove tools on this thread, send tool_addition or tool_removal blocks "
        "in a system message";
  }
  return base::Fail(text);
}

base::Status MessageThread::CheckUnchanged() const {
  json::Document doc = json::Document::Parse(settings_.body);
  return ChangedSince(MemberCanonical(doc, "system"), MemberCanonical(doc, "tools"));
}

// A dry run: planning alters no member, so only its error matters.
base::Status MessageThread::CheckPlan(const RequestOptions& options) {
  KIV_RETURN_IF_ERROR(PlanRequest(options));
  return {};
}

void MessageThread::SetHistory(std::vector<std::string> turns) {
  history_ = std::move(turns);
  AdoptHistory();
}

// Records the reply as the single stored turn. The history is not touched, and the next
// AdoptHistory keeps this record only if the history begins with the same turn.
void MessageThread::RestartFrom(const std::string& reply_turn) {
  stored_.clear();
  stored_.push_back({CanonicalJSON(reply_turn), true, false, {}});
  SetCreate(false);
}

base::Result<MessageThread::Plan> MessageThread::PlanRequest(const RequestOptions& options) {
  Plan plan;
  plan.body = settings_.body;
  json::Document settings_doc = json::Document::Parse(settings_.body);
  // The edits below need an object to work on.
  if (!settings_doc.root().IsObject()) plan.body = "{}";
  // The link state alone decides the "thread" member, so one from the settings is dropped.
  Delete(plan.body, "thread");
  plan.options = options_;
  plan.options.insert(plan.options.end(), options.begin(), options.end());
  plan.options.push_back(helperheader::With("message-thread"));
  // Read from the settings rather than the plan's body, since a continue request removes both
  // members from the latter.
  plan.system = MemberCanonical(settings_doc, "system");
  plan.tools = MemberCanonical(settings_doc, "tools");
  // Fixes what this request adds to the stored turns, for StoreTurn to record later. With 2 stored
  // of 3, it holds the third alone.
  for (size_t i = stored_.size(); i < history_.size(); ++i) {
    plan.sent.push_back(CanonicalJSON(history_[i]));
  }

  std::vector<std::string> messages;
  if (link_ == Link::kContinue) {
    // Fails before anything is sent, since the body below no longer carries the System or Tools
    // and a change would go unnoticed.
    KIV_RETURN_IF_ERROR(ChangedSince(plan.system, plan.tools));
    std::string thread = R"({"type":"continue","previous_message_id":)";
    json::AppendString(thread, previous_message_id_);
    thread += '}';
    Set(plan.body, "thread", thread);
    Delete(plan.body, "system");
    Delete(plan.body, "tools");
    messages.assign(history_.begin() + static_cast<std::ptrdiff_t>(stored_.size()), history_.end());
  } else {
    if (link_ == Link::kCreate) Set(plan.body, "thread", R"({"type":"create"})");
    messages = history_;
    // Cache markers on turns the service has seen would break the new thread's prefix.
    size_t last_reply = 0;
    // Finds the end of the last reply, up to which turns lose their markers. For stored user,
    // reply, user it is 2, so the third turn keeps its marker.
    for (size_t i = 0; i < stored_.size(); ++i) {
      if (stored_[i].reply) last_reply = i + 1;
    }
    for (size_t i = 0; i < last_reply && i < messages.size(); ++i) {
      messages[i] = WithoutCacheControl(messages[i]);
    }
  }
  Set(plan.body, "messages", Array(messages));
  plan.betas = settings_.betas;
  // An unthreaded request goes without the beta tag, and a tag the caller already listed is not
  // repeated.
  if (link_ != Link::kNone &&
      std::find(plan.betas.begin(), plan.betas.end(), kMessageThreadsBeta) == plan.betas.end()) {
    plan.betas.emplace_back(kMessageThreadsBeta);
  }
  return plan;
}

// Clearing the count makes EndTurn keep the caller's turns. Without a reply turn, just the sent
// ones are recorded.
void MessageThread::StoreTurn(std::optional<std::string> reply_turn, std::string reply_json,
                              bool partial, const Plan& plan) {
  given_count_ = 0;
  for (const std::string& sent : plan.sent) stored_.push_back({sent, false, false, {}});
  if (!reply_turn) return;
  // The reply belongs right after the turns it answers, ahead of any put into the history
  // meanwhile: with 2 stored and 1 sent it goes to index 3. The position must be taken before the
  // reply itself joins stored_.
  size_t at = std::min(stored_.size(), history_.size());
  history_.insert(history_.begin() + static_cast<std::ptrdiff_t>(at), *reply_turn);
  stored_.push_back({CanonicalJSON(*reply_turn), true, partial, std::move(reply_json)});
}

void MessageThread::RecordReply(const api::Message& reply, std::string_view reply_json,
                                const Plan& plan) {
  // Nothing is stored for a refusal, so the following EndTurn takes the refused turns back out of
  // the history.
  if (reply.StopReason().value == "refusal") {
    SetCreate();
    return;
  }
  StoreTurn(ReplyTurn(reply_json), std::string(reply_json), false, plan);
  // Read before link_ changes. The mark survives the reply that created the replacement thread and
  // is cleared by the first successful continue, so it tells whether a thread was lost right after
  // being replaced.
  bool after = link_ == Link::kCreate && after_not_found_;
  if (link_ != Link::kNone) {
    link_ = Link::kContinue;
    previous_message_id_ = reply.ID().value;
    created_system_ = plan.system;
    created_tools_ = plan.tools;
    after_not_found_ = after;
    json::Document doc = json::Document::Parse(std::string(reply_json));
    for (json::View item : doc.root().Get("usage").Get("iterations")) {
      // The next request then resends the whole history in a new thread instead of continuing from
      // this reply.
      if (item.Get("type").String() == "fallback_message") SetCreate();
    }
  }
  // A container the service chose is reused by later turns, unless the caller named one.
  std::string container_id = reply.Container().value.ID().value;
  if (container_id.empty()) return;
  json::Document settings = json::Document::Parse(settings_.body);
  json::View container = settings.root().Get("container");
  std::string id_json;
  json::AppendString(id_json, container_id);
  // Once written, the ID counts as a named container, so a later reply does not replace it.
  if (!container.exists() || container.IsNull()) {
    Set(settings_.body, "container", id_json);
  } else if (container.IsObject()) {
    json::View id = container.Get("id");
    // The caller's object gains just the ID and keeps its other members; an ID already there wins.
    if (!id.exists() || id.IsNull()) {
      std::string record(container.RawJSON());
      Set(record, "id", id_json);
      Set(settings_.body, "container", record);
    }
  }
}

// True means that link_ has changed and the request is worth planning again. The link moves only
// from continue to create or none, and from create to none, so a turn makes at most three
// requests.
bool MessageThread::RecoversFrom(const base::Error& error) {
  const ApiError* api = error.As<ApiError>();
  if (api == nullptr) return false;
  json::Document body = json::Document::Parse(std::string(api->RawJSON()));
  std::string code = body.root().Get("error").Get("details").Get("error_code").String();
  bool unthreaded = settings_.unsupported_request_behavior == "continue_unthreaded";
  if (code == "thread_unsupported_request") {
    if (link_ == Link::kNone || !unthreaded) return false;
    link_ = Link::kNone;
    return true;
  }
  if (code == "thread_not_found" || code == "thread_already_continued" ||
      code == "thread_continue_in_flight") {
    if (link_ != Link::kContinue) return false;
    // A second loss straight after a replacement thread suggests another one would fare no better,
    // so the conversation goes on unthreaded if the settings allow it.
    if (code == "thread_not_found" && after_not_found_ && unthreaded) {
      link_ = Link::kNone;
    } else {
      SetCreate(code == "thread_not_found");
    }
    return true;
  }
  return false;
}

base::Result<Owned<api::Message>> MessageThread::Send(const base::Context& context,
                                                      const std::vector<std::string>& turns,
                                                      const RequestOptions& options) {
  KIV_RETURN_IF_ERROR(StartTurn(turns, options));
  while (true) {
    // Planned anew on each pass, because RecoversFrom changes the link and with it the body, the
    // messages and the betas.
    base::Result<Plan> plan = PlanRequest(options);
    if (!plan) {
      EndTurn();
      return std::unexpected(plan.error());
    }
    json::Document body = json::Document::Parse(plan->body);
    WarnOfDeprecatedThinkingIn(settings_, body);
    Call call = ThreadCall(plan->body, plan->betas, settings_.headers, plan->options);
    // Worked out per attempt from the planned body; a missing max_tokens counts as 0. The result
    // joins the options only after they have been read for this calculation.
    auto timeout = CalculateNonStreamingTimeout(
        body.root().Get("max_tokens").Int().value_or(0), body.root().Get("model").String(),
        OperationOptions(api::kOpBetaMessageServiceNew, service_options_, call),
        settings_.model_limit);
    if (!timeout) {
      EndTurn();
      return std::unexpected(timeout.error());
    }
    call.options.push_back(option::WithRequestTimeout(*timeout));
    std::string reply_body;
    base::Status sent = Invoke(context, api::kOpBetaMessageServiceNew, service_options_, call,
                               DecodeTarget::Bytes(&reply_body));
    if (sent) {
      Owned<api::Message> reply(std::move(reply_body));
      // Must come before EndTurn, which would otherwise remove the turns just answered.
      RecordReply(*reply, reply.RawJSON(), *plan);
      EndTurn();
      return reply;
    }
    if (!RecoversFrom(sent.error())) {
      EndTurn();
      return std::unexpected(sent.error());
    }
  }
}

// On success the turn stays open, and other turns are refused, until the returned stream ends it.
// Recovery covers errors met while opening the stream, not those that arrive within it. Failures
// come back as a stream without a thread, so reading it touches no turn.
ThreadStream MessageThread::SendStreaming(const base::Context& context,
                                          const std::vector<std::string>& turns,
                                          const RequestOptions& options) {
  using Events = sse::Stream<Owned<api::MessageStreamEventUnion>>;
  if (auto s = StartTurn(turns, options); !s) {
    return ThreadStream(ErrorStream<Owned<api::MessageStreamEventUnion>>(s.error()), nullptr, {});
  }
  while (true) {
    base::Result<Plan> plan = PlanRequest(options);
    if (!plan) {
      EndTurn();
      return ThreadStream(ErrorStream<Owned<api::MessageStreamEventUnion>>(plan.error()), nullptr,
                          {});
    }
    WarnOfDeprecatedThinkingIn(settings_, json::Document::Parse(plan->body));
    Call call = ThreadCall(plan->body, plan->betas, settings_.headers, plan->options);
    call.options.push_back(option::WithJSONSet("stream", "true"));
    std::shared_ptr<Reply> reply;
    base::Status sent = Invoke(context, api::kOpBetaMessageServiceNewStreaming, service_options_,
                               call, DecodeTarget::Raw(&reply));
    if (sent) {
      // The shared pointer keeps the thread alive until the stream has recorded its turn.
      return ThreadStream(sse::NewStream<Owned<api::MessageStreamEventUnion>>(std::move(reply), {}),
                          shared_from_this(), std::move(*plan));
    }
    if (!RecoversFrom(sent.error())) {
      EndTurn();
      return ThreadStream(Events(nullptr, sent.error()), nullptr, {});
    }
  }
}

bool ThreadStream::Next() {
  // Reaching the end before "message_stop" counts as an interruption. After it, thread_ is null
  // and this does nothing.
  if (!stream_.Next()) {
    EndStreamTurn();
    return false;
  }
  if (thread_ == nullptr) return true;
  // An event that does not fold is reported, but the caller still gets every later one; the
  // reply then counts as interrupted.
  if (auto s = reply_.Accumulate(*stream_.Current()); !s && !err_) err_ = s.error();
  const std::string type = stream_.Current()->Type().value;
  if (type == "message_start") {
    // The blocks a reply starts with get no stop event: they are finished already.
    finished_blocks_ = reply_.Content().size();
  } else if (type == "content_block_stop") {
    ++finished_blocks_;
  } else if (type == "message_stop") {
    // The folded message is incomplete after a failed event, so the reply is kept as a partial
    // one.
    if (err_) {
      EndStreamTurn();
      return true;
    }
    // Moving the pointer out leaves thread_ null, so a later Next or Close cannot end the turn
    // twice.
    std::shared_ptr<MessageThread> thread = std::move(thread_);
    Owned<api::Message> message = reply_.Message();
    thread->RecordReply(*message, message.RawJSON(), *plan_);
    thread->EndTurn();
  }
  return true;
}

// A refusal is handed to RecordReply, which stores nothing. A message with an ID is stored as
// partial. Without an ID no reply had begun, so EndTurn takes the turns back and the link stays as
// it was.
void ThreadStream::EndStreamTurn() {
  if (thread_ == nullptr) return;
  std::shared_ptr<MessageThread> thread = std::move(thread_);
  Owned<api::Message> message = reply_.Message();
  if (message->StopReason().value == "refusal") {
    thread->RecordReply(*message, message.RawJSON(), *plan_);
  } else if (!message->ID().value.empty()) {
    // Keep what finished, and a text block in progress, as a partial reply.
    std::vector<std::string> blocks;
    const auto& acc = reply_.Content();
    for (size_t i = 0; i < acc.size() && i < finished_blocks_; ++i) blocks.push_back(acc[i].raw);
    // Blocks finish in order, so the count is also the index of the open one. With 3 blocks and 2
    // finished, blocks 0 and 1 are kept, and block 2 only if it is text with something in it; a
    // half-received tool call is dropped.
    if (finished_blocks_ < acc.size()) {
      AccumulatedBlock open = acc[finished_blocks_];
      if (open.type == "text" && !open.text.empty()) {
        // The raw JSON must be rebuilt from the text gathered so far, since no stop event came for
        // this block. The work is done on a copy.
        RefreshBlockRaw(open);
        blocks.push_back(open.raw);
      }
    }
    std::optional<std::string> turn;
    std::string raw;
    if (!blocks.empty()) {
      raw = reply_.RawJSON();
      // Replaces the content so that the kept JSON and the turn made from it hold the same blocks.
      Set(raw, "content", RawArray(blocks));
      turn = thread->ReplyTurn(raw);
    }
    thread->StoreTurn(std::move(turn), std::move(raw), /*partial=*/true, *plan_);
    // The cut reply differs from what the service may hold, so the next request sends the whole
    // history in a new thread.
    thread->SetCreate();
  }
  thread->EndTurn();
}

// Closing early ends the turn as interrupted and frees the thread; after a complete reply only the
// stream is left to close.
void ThreadStream::Close() {
  EndStreamTurn();
  stream_.Close();
}

}  // namespace kiv::sdk::messages
