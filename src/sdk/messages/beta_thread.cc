/*
 * Keeps a typed thread record in step with an engine that works on JSON text. Push writes the
 * settings and history from Params into the engine, the engine runs the turn, and Pull brings the
 * resulting history back into Params. Between the two, known_ and handed_ pair typed turns with
 * their exact text, so that Pull can find the original value by its text instead of decoding it
 * again. Push has to come before turns are handed over, and Pull runs from the engine's turn-end
 * callback or directly after an append.
 */
#include "kiv/sdk/messages/beta_thread.h"

#include <unordered_map>
#include <utility>

#include <kiv/json/document.h>
#include <kiv/json/editor.h>
#include <kiv/json/param_encode.h>

namespace kiv::sdk::messages {
namespace {

// The members that a thread's create record shares with a create request, other than
// `messages`; the send record has all of them but the two output settings.
// clang-format off
#define KIV_THREAD_SEND_MEMBERS(X) \
  X(max_tokens) X(model) X(inference_geo) X(quorvelid_user_profile_id) \
  X(quorvelid_workspace_id) X(container) X(fallback_credit_token) X(fallbacks) X(speed) \
  X(billing_policy) X(cache_control) X(compaction) X(context_management) X(diagnostics) \
  X(mcp_servers) X(metadata) X(service_tier) X(stop_sequences) X(system) X(thinking) \
  X(tool_choice) X(tools) X(quorvelid_beta)
// The conversions and the per-turn overlay are generated from these lists, so a member missing
// here is silently left out of them.
#define KIV_THREAD_CREATE_MEMBERS(X) \
  KIV_THREAD_SEND_MEMBERS(X) X(messages) X(output_config) X(output_format)
// clang-format on

template <class To, class From>
To CopyCreateMembers(const From& params) {
  // Both records must have every listed member, or the expansion below does not compile. A setting
  // outside the list, such as unsupported_request_behavior, has to be carried over by the caller.
  To out;
#define KIV_COPY(m) out.m = params.m;
  KIV_THREAD_CREATE_MEMBERS(KIV_COPY)
#undef KIV_COPY
  out.meta = params.meta;
  return out;
}

template <class T>
bool IsEmpty(const T& value) {
  // A value equal to its type's default counts as not given, so a send record cannot set such a
  // member back to its default. An optional that holds zero still counts as given, because it
  // differs from an empty one.
  return value == T{};
}

// A stored turn's text read back as a turn that writes the same JSON: a text the typed reader
// would not give back whole (a kind this library does not know) is kept as it is.
api::BetaMessageParam StoredTurn(const std::string& text) {
  api::BetaMessageParam m = BetaTurnFromJSON(text);
  // The turn is encoded again and compared in canonical form, so that anything the typed reader
  // dropped shows up as a difference.
  if (CanonicalJSON(BetaTurnJSON(m)) != CanonicalJSON(text)) {
    m = {};
    m.meta.SetOverride(text);
  }
  return m;
}

std::string MemberJSON(const std::string& body, std::string_view key) {
  json::Document doc = json::Document::Parse(body);
  json::View v = doc.root().Get(key);
  // The member is copied because its view ends with the local document. A missing member gives an
  // empty string, which differs from the text null.
  return v.exists() ? std::string(v.RawJSON()) : std::string();
}

}  // namespace

api::BetaMessageParam BetaTurnFromJSON(const std::string& text) {
  api::BetaMessageParam m;
  if (!m.UnmarshalJSON(text)) {
    // The turn is reset first because a failed decode may have filled some members.
    m = {};
    m.meta.SetOverride(text);
  }
  return m;
}

std::string BetaTurnJSON(const api::BetaMessageParam& turn) {
  std::string out;
  // Output from a failed encoding is dropped, so callers do not receive partial JSON.
  if (!turn.AppendJSON(&out)) return "";
  return out;
}

api::BetaMessageThreadCreateParams ToBetaMessageThreadCreateParams(
    const api::BetaMessageNewParams& params) {
  return CopyCreateMembers<api::BetaMessageThreadCreateParams>(params);
}

api::BetaMessageNewParams ToBetaMessageNewParams(const api::BetaMessageThreadCreateParams& params) {
  return CopyCreateMembers<api::BetaMessageNewParams>(params);
}

bool BetaThreadStream::Next() {
  if (!stream_.Next()) return false;
  // The event is given its own copy of the text, so it does not depend on the stream's current
  // event. At the end of the stream the last event stays in place.
  current_ = Owned<api::BetaRawMessageStreamEventUnion>(std::string(stream_.Current().RawJSON()));
  return true;
}

BetaMessageThread::BetaMessageThread(RequestOptions service_options,
                                     api::BetaMessageThreadCreateParams params,
                                     RequestOptions options)
    : Params(std::move(params)),
      engine_(MessageThread::New(std::move(service_options), {}, std::move(options))) {}

std::shared_ptr<BetaMessageThread> BetaMessageThread::New(RequestOptions service_options,
                                                          api::BetaMessageThreadCreateParams params,
                                                          RequestOptions options) {
  // The callbacks below need weak_from_this, which works once a shared pointer owns the object, so
  // they are set here and not in the constructor.
  std::shared_ptr<BetaMessageThread> thread(
      new BetaMessageThread(std::move(service_options), std::move(params), std::move(options)));
  // The reply's request form; the thread keeps the value, so the history never reads it back.
  thread->engine_->settings().reply_turn =
      [weak = thread->weak_from_this()](std::string_view reply_json) {
        api::BetaMessageParam turn = Owned<api::BetaMessage>(std::string(reply_json))->ToParam();
        std::string text = BetaTurnJSON(turn);
        // The value is recorded under the very text that is returned to the engine, which is what
        // lets Pull match the stored reply to it.
        if (auto t = weak.lock()) t->Hand(turn, text);
        return text;
      };
  // A stream's turn may end after the last handle is gone; then there is no record to update.
  thread->engine_->OnTurnEnd([weak = thread->weak_from_this()] {
    if (auto t = weak.lock()) t->Pull();
  });
  // Gives the engine its settings and starting history, since it was constructed with empty ones.
  thread->Push({});
  return thread;
}

void BetaMessageThread::Push(const api::BetaMessageThreadSendParams& send,
                             std::string_view schema) {
  // A running turn keeps the record it started with. Edits made meanwhile wait for the next push.
  if (engine_->InTurn()) return;
  // The overlay is applied to a copy, so one turn's settings do not stay in Params.
  api::BetaMessageThreadCreateParams turn = Params;
#define KIV_OVERLAY(m) \
  if (!IsEmpty(send.m)) turn.m = send.m;
  KIV_THREAD_SEND_MEMBERS(KIV_OVERLAY)
#undef KIV_OVERLAY
  if (!schema.empty()) turn.output_config.format.schema.text = std::string(schema);
  api::BetaMessageNewParams request = ToBetaMessageNewParams(turn);
  // The history is left out of the body because it goes to the engine separately, as texts, at the
  // end of this method.
  request.messages.reset();
  std::string body;
  if (!request.AppendJSON(&body)) body = "{}";
  ThreadSettings& settings = engine_->settings();
  settings.body = std::move(body);
  settings.betas = turn.quorvelid_beta.value_or(std::vector<std::string>{});
  settings.headers.clear();
  turn.AppendHeaders(&settings.headers);
  // The beta names are already passed in settings.betas, so the header form of the same list is
  // removed.
  std::erase_if(settings.headers, [](const auto& h) { return h.first == "quorvelid-beta"; });
  settings.unsupported_request_behavior = Params.unsupported_request_behavior;
  // Remembers the container as sent, with the turn's own overlay included, so that Pull does not
  // mistake a container given for one turn for a choice made by the service.
  pushed_container_ = MemberJSON(settings.body, "container");
  // Kept when the engine is not continuing a server thread, because this turn may then create one.
  // Pull needs the system prompt and tools as they were with the overlay applied.
  created_from_ = engine_->Continues() ? std::nullopt : std::optional(turn);

  // The texts are collected before known_ is cleared, because HistoryTexts reads known_ to reuse
  // them.
  std::vector<std::string> texts = HistoryTexts();
  known_.clear();
  // The texts match the history one for one and are empty when no history is set, so the optional
  // is not read in that case.
  for (size_t i = 0; i < texts.size(); ++i) known_.emplace_back((*Params.messages)[i], texts[i]);
  engine_->SetHistory(std::move(texts));
}

std::vector<std::string> BetaMessageThread::HistoryTexts() const {
  std::vector<std::string> texts;
  if (!Params.messages) return texts;
  texts.reserve(Params.messages->size());
  for (size_t i = 0; i < Params.messages->size(); ++i) {
    const api::BetaMessageParam& m = (*Params.messages)[i];
    // Turns are compared by position. If A, B becomes A, X, B, the text of A is reused while X and
    // B are encoded anew. Reuse matters because encoding a turn again might not give the exact
    // text stored before.
    texts.push_back(i < known_.size() && known_[i].first == m ? known_[i].second : BetaTurnJSON(m));
  }
  return texts;
}

bool BetaMessageThread::HistoryKept() const {
  return engine_->InTurn() || engine_->KeepsStored(HistoryTexts());
}

void BetaMessageThread::Hand(const api::BetaMessageParam& turn, const std::string& text) {
  handed_.emplace_back(turn, text);
}

std::vector<std::string> BetaMessageThread::HandTexts(
    const std::optional<std::vector<api::BetaMessageParam>>& turns) {
  std::vector<std::string> out;
  if (!turns) return out;
  out.reserve(turns->size());
  for (const auto& t : *turns) {
    out.push_back(BetaTurnJSON(t));
    // The value and its text are recorded before the engine receives the list, so they are in
    // place when the turn ends.
    Hand(t, out.back());
  }
  return out;
}

void BetaMessageThread::Pull() {
  // The map points into known_ and handed_, so neither list may change until the loop below is
  // done.
  std::unordered_map<std::string, const api::BetaMessageParam*> by_text;
  for (const auto& [turn, text] : known_) by_text.emplace(text, &turn);
  // Inserting does not overwrite, so for equal texts the value from known_ wins over a newly
  // handed one.
  for (const auto& [turn, text] : handed_) by_text.emplace(text, &turn);
  std::vector<std::pair<api::BetaMessageParam, std::string>> pulled;
  std::vector<api::BetaMessageParam> history;
  for (const std::string& text : engine_->Messages()) {
    auto it = by_text.find(text);
    // A text without a known value, such as a turn the engine produced in another form, is decoded
    // by StoredTurn.
    api::BetaMessageParam turn = it != by_text.end() ? *it->second : StoredTurn(text);
    history.push_back(turn);
    pulled.emplace_back(std::move(turn), text);
  }
  known_ = std::move(pulled);
  handed_.clear();
  // A history that was unset and is still empty stays unset and does not become an empty list.
  if (!history.empty() || Params.messages) Params.messages = std::move(history);

  // A container the service chose is reused by later turns.
  std::string container = MemberJSON(engine_->settings().body, "container");
  if (container != pushed_container_) {
    api::BetaMessageNewParamsContainerUnion adopted;
    // A container that does not decode leaves the caller's setting as it was.
    if (adopted.UnmarshalJSON(container)) Params.container = std::move(adopted);
  }
  // A turn that created the server thread fixes the system prompt and tools it was sent with.
  if (created_from_ && engine_->Continues()) {
    Params.system = created_from_->system;
    Params.tools = created_from_->tools;
  }
  created_from_.reset();
}

std::vector<api::BetaMessageParam> BetaMessageThread::Messages() const {
  return Params.messages.value_or(std::vector<api::BetaMessageParam>{});
}

std::string BetaMessageThread::PreviousMessageID() const {
  return HistoryKept() ? engine_->PreviousMessageID() : std::string();
}

std::optional<Owned<api::BetaMessage>> BetaMessageThread::LastMessage() const {
  if (!HistoryKept()) return std::nullopt;
  std::string reply = engine_->LastReplyJSON();
  if (reply.empty()) return std::nullopt;
  return Owned<api::BetaMessage>(std::move(reply));
}

void BetaMessageThread::Append(const std::vector<api::BetaMessageParam>& turns) {
  // The push comes first so that the caller's edits to Params reach the engine. Otherwise the pull
  // below would overwrite them with the engine's older history.
  Push({});
  engine_->Append(HandTexts(turns));
  Pull();
}

std::shared_ptr<BetaMessageThread> BetaMessageThread::Fork() const {
  std::shared_ptr<BetaMessageThread> fork =
      New(engine_->service_options(), Params, engine_->options());
  fork->engine_->ForkFrom(*engine_);
  // The push inside New encoded the history without these texts. Copying them and pushing again
  // gives the fork's engine the exact text of unchanged turns.
  fork->known_ = known_;
  fork->Push({});
  return fork;
}

std::vector<api::BetaMessageParam> BetaMessageThread::TurnsFrom(size_t start) const {
  std::vector<api::BetaMessageParam> out;
  // A start beyond the end gives an empty list. Edits made to Params since the last exchange do
  // not show here.
  for (size_t i = start; i < known_.size(); ++i) out.push_back(known_[i].first);
  return out;
}

base::Result<Owned<api::BetaMessage>> BetaMessageThread::Send(
    const base::Context& context, const api::BetaMessageThreadSendParams& send,
    const RequestOptions& options) {
  return SendTurn(context, send, {}, options);
}

base::Result<Owned<api::BetaMessage>> BetaMessageThread::SendTurn(
    const base::Context& context, const api::BetaMessageThreadSendParams& send,
    std::string_view schema, const RequestOptions& options) {
  Push(send, schema);
  // There is no pull here, because the callback set in New does it when the turn ends.
  KIV_ASSIGN_OR_RETURN(auto reply, engine_->Send(context, HandTexts(send.messages), options));
  return Owned<api::BetaMessage>(std::string(reply.RawJSON()));
}

BetaThreadStream BetaMessageThread::SendStreaming(const base::Context& context,
                                                  const api::BetaMessageThreadSendParams& send,
                                                  const RequestOptions& options) {
  Push(send);
  // The turn goes on after this returns, so Params receives the new history when the stream's turn
  // ends, not at this call.
  return BetaThreadStream(engine_->SendStreaming(context, HandTexts(send.messages), options));
}

void BetaMessageThread::SetCreateParams(const api::BetaMessageNewParams& params) {
  // The conversion builds a new record without this setting, so it is saved first and put back
  // afterwards.
  std::string behavior = Params.unsupported_request_behavior;
  Params = ToBetaMessageThreadCreateParams(params);
  Params.unsupported_request_behavior = std::move(behavior);
  // Pushing at once lets the engine compare its stored turns with the new history before the next
  // turn.
  Push({});
}

}  // namespace kiv::sdk::messages
