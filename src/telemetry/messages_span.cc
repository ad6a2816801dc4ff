/*
 * Turns the JSON of a messages request and of its reply, whole or streamed, into span attributes.
 * With content capture, the request side leaves its encoded content and the bytes it used in a
 * MessagesCreateRequest, and the reply side reads both to fit its own content into the same
 * budget, so the request has to be recorded first. For a stream, the two observer callbacks share
 * one StreamState: events are folded into it, a small message is rebuilt from it as JSON, and that
 * goes through the same attribute functions as a buffered reply. The stream callbacks run inside
 * Recovered, which catches what they throw.
 */
#include "kiv/telemetry/messages_span.h"

#include <atomic>
#include <map>
#include <mutex>

#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>
#include <kiv/telemetry/span_tables.h>

namespace kiv::telemetry {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendString(out, s, false);
  return out;
}

// Lets the sums add optional members without checking each: a value that is not a number, or one
// that Int cannot give, counts as 0.
int64_t IntOr0(json::View v) { return v.IsNumber() ? v.Int().value_or(0) : 0; }

// One content block of a streamed message: its start and what its deltas added.
struct StreamBlock {
  std::string start;  // the content_block of content_block_start, raw JSON
  std::string text;   // text or thinking deltas
  std::string input;  // input_json_delta pieces
};

// The block as the whole message would hold it; empty when its input is not JSON (only when
// `final`: a stream cut short keeps the input its start gave).
std::string BlockJSON(const StreamBlock& b, bool final) {
  json::Document doc = json::Document::Parse(b.start);
  json::View block = doc.root();
  std::string type = block.Get("type").String();
  std::string replaced, value;
  if (type == "text" || type == "thinking") {
    // For these two types the member that holds the text has the same name as the type, so `type`
    // serves as the key too. Text given at the start stays in front: "He" and the deltas "l" and
    // "lo" make "Hello".
    replaced = type;
    json::AppendString(value, block.Get(type).String() + b.text, false);
  } else if (!b.input.empty() &&
             (type == "tool_use" || type == "mcp_tool_use" || type == "server_tool_use")) {
    // Checked only once joined, since a single piece may be a fragment such as {"ci. Valid input
    // goes in raw, without being encoded again.
    if (json::Validate(b.input)) {
      replaced = "input";
      value = b.input;
    } else if (final) {
      // The empty string makes ContentJSON give up the whole array. When not `final`, `replaced`
      // stays empty instead and the loop below copies the start's own input.
      return "";
    }
  }
  std::string out = "{";
  for (json::View m : block) {
    std::string key = m.key();
    // Skipped here and appended after the loop, so the key appears once, now as the last member.
    // {"type":"tool_use","input":{},"id":"a"} with the pieces {"x": and 1} becomes
    // {"type":"tool_use","id":"a","input":{"x":1}}.
    if (key == replaced) continue;
    if (out.size() > 1) out += ',';
    out += Quoted(key) + ":" + std::string(m.RawJSON());
  }
  if (!replaced.empty()) {
    if (out.size() > 1) out += ',';
    out += Quoted(replaced) + ":" + value;
  }
  return out + "}";
}

// What a stream has told of its message so far: the members the tables and sums read, and,
// while content is kept, its blocks.
struct StreamState {
  // Guards the members below, but not `timed`, which is tested before the lock is taken.
  std::mutex mu;
  std::atomic<bool> timed{false};
  // Set by message_start or message_delta; a stream cut short before either records no content.
  bool started = false;
  // Goes one way: once an event does not fit or a hook throws, nothing sets it back. The id,
  // model, stop reason and usage are still recorded afterwards.
  bool no_content = false;
  std::string id, model, stop_reason;
  // usage members by name, raw JSON, in arrival order of first appearance
  std::vector<std::pair<std::string, std::string>> usage;
  std::vector<StreamBlock> blocks;

  // A later value replaces the earlier one and is not added to it: output_tokens 1 in
  // message_start and 25 in message_delta give 25. A null leaves an earlier value alone, but is
  // stored when it is the first the name has.
  void MergeUsage(json::View u) {
    for (json::View m : u) {
      std::string key = m.key();
      bool found = false;
      for (auto& [k, v] : usage) {
        if (k == key) {
          if (!m.IsNull()) v = std::string(m.RawJSON());
          found = true;
        }
      }
      if (!found) usage.emplace_back(key, std::string(m.RawJSON()));
    }
  }

  // Writes just enough of a message for the attribute functions to read. Empty strings are left
  // out, while usage is always written, if need be as {}. `without_output` drops the stop reason
  // and output counts, which are not settled when the message starts.
  std::string Json(bool without_output) const {
    std::string out = "{";
    auto str = [&](std::string_view k, const std::string& v) {
      if (v.empty()) return;
      if (out.size() > 1) out += ',';
      out += Quoted(k) + ":" + Quoted(v);
    };
    str("id", id);
    str("model", model);
    if (!without_output) str("stop_reason", stop_reason);
    std::string u;
    for (const auto& [k, v] : usage) {
      if (without_output && (k == "output_tokens" || k == "output_tokens_details")) continue;
      if (!u.empty()) u += ',';
      u += Quoted(k) + ":" + v;
    }
    if (out.size() > 1) out += ',';
    out += "\"usage\":{" + u + "}}";
    return out;
  }

  // The message's "content" array so far; empty when a block cannot be completed.
  std::string ContentJSON(bool final) const {
    // One block that cannot be completed drops the whole array, so recorded content never has a
    // gap that looks like a full message. No blocks at all give "[]", which is not the empty
    // string and is therefore still recorded.
    std::string out = "[";
    for (const StreamBlock& b : blocks) {
      std::string j = BlockJSON(b, final);
      if (j.empty()) return "";
      if (out.size() > 1) out += ',';
      out += j;
    }
    return out + "]";
  }

  // A message may start with blocks of its own (a newer service may send some): they are the
  // first blocks, kept as received, and the stream's blocks are numbered after them.
  void StartBlocks(json::View content) {
    // Clearing first makes a repeated message_start begin its blocks anew; content that is not an
    // array leaves none.
    blocks.clear();
    if (!content.IsArray()) return;
    for (json::View b : content) blocks.push_back(StreamBlock{std::string(b.RawJSON()), "", ""});
  }

  // Folds one block event in; false when it does not fit the message so far.
  bool Accumulate(std::string_view type, json::View event) {
    // A missing index becomes -1, which fits no event. With two blocks held, a start must carry
    // index 2, and a delta or stop 0 or 1.
    int64_t index = event.Get("index").Int().value_or(-1);
    if (type == "content_block_start") {
      if (index != static_cast<int64_t>(blocks.size())) return false;
      blocks.push_back(StreamBlock{std::string(event.Get("content_block").RawJSON()), "", ""});
      return true;
    }
    if (index < 0 || index >= static_cast<int64_t>(blocks.size())) return false;
    if (type == "content_block_stop") return true;
    StreamBlock& b = blocks[static_cast<size_t>(index)];
    json::View delta = event.Get("delta");
    std::string dt = delta.Get("type").String();
    // Text and thinking share one buffer because a block has a single type, which BlockJSON reads
    // from the start. Delta types other than these three add nothing but still count as fitting.
    if (dt == "text_delta") b.text += delta.Get("text").String();
    if (dt == "thinking_delta") b.text += delta.Get("thinking").String();
    if (dt == "input_json_delta") b.input += delta.Get("partial_json").String();
    return true;
  }
};

// Runs one hook of the recorder: a fault in it is reported and gives up content recording for
// the rest of the stream, since the message accumulated so far can no longer be trusted.
template <class F>
void Recovered(StreamState& state, F&& hook) {
  // Called from the catch blocks, when unwinding has already released the hook's own lock on mu.
  // The mutex is not recursive, so locking it inside the hook would deadlock. The inner scope
  // releases it again before the fault is reported.
  auto give_up = [&state](std::string_view what) {
    {
      std::lock_guard lock(state.mu);
      state.no_content = true;
    }
    HandleRecovered(what);
  };
  try {
    hook();
  } catch (const std::exception& e) {
    give_up(FaultText(e));
  } catch (...) {
    give_up("unknown fault");
  }
}

}  // namespace

// The early returns narrow what is read: a batch body gives only its request count, a count-tokens
// body only the model, and a create body all the rest. A body that is not a JSON object gives
// nothing, not even a count of 0.
Attributes MessagesRequestAttributes(std::string_view span_name, std::string_view body) {
  Attributes out;
  if (span_name != "quorvelid.messages.create" && span_name != "quorvelid.messages.count_tokens" &&
      span_name != "quorvelid.messages.batches.create") {
    return out;
  }
  json::Document doc = json::Document::Parse(std::string(body));
  json::View root = doc.root();
  if (!root.IsObject()) return out;
  if (span_name == "quorvelid.messages.batches.create") {
    // A body without a list of requests sends none.
    json::View requests = root.Get("requests");
    out.push_back(IntAttr("quorvelid.message.batch.request_count",
                          requests.IsArray() ? static_cast<int64_t>(requests.size()) : 0));
    return out;
  }
  if (json::View m = root.Get("model"); m.IsString() && !m.String().empty()) {
    out.push_back(StringAttr("gen_ai.request.model", m.String()));
  }
  if (span_name == "quorvelid.messages.count_tokens") return out;
  json::View output_config = root.Get("output_config");
  // The format may stand under output_config or at the top level; its presence alone is recorded,
  // not its contents.
  if (output_config.Get("format").exists() || root.Get("output_format").exists()) {
    out.push_back(StringAttr("gen_ai.output.type", "json"));
  }
  // Int() is tested as well as IsNumber(), since it is empty for a number it cannot give, and the
  // next line dereferences it.
  if (json::View v = root.Get("max_tokens"); v.IsNumber() && v.Int()) {
    out.push_back(IntAttr("gen_ai.request.max_tokens", *v.Int()));
  }
  if (json::View v = output_config.Get("effort"); v.IsString() && !v.String().empty()) {
    out.push_back(StringAttr("gen_ai.request.reasoning.level", v.String()));
  }
  if (json::View v = root.Get("service_tier"); v.IsString() && !v.String().empty()) {
    out.push_back(StringAttr("quorvelid.request.service_tier", v.String()));
  }
  json::View thinking = root.Get("thinking");
  if (json::View t = thinking.Get("type"); t.IsString() && !t.String().empty()) {
    out.push_back(StringAttr("quorvelid.thinking.type", t.String()));
    if (t.String() == "enabled") {
      if (json::View b = thinking.Get("budget_tokens"); b.IsNumber() && b.Int()) {
        out.push_back(IntAttr("quorvelid.thinking.budget_tokens", *b.Int()));
      }
    }
  }
  return out;
}

Attributes TokenSumAttributes(json::View reply, bool compaction) {
  Attributes out;
  json::View usage = reply.Get("usage");
  // input_tokens 10, cache reads 100 and cache writes 5 are recorded as 115. Without input_tokens
  // the sum is left out altogether, even when the cache members are present.
  if (json::View in = usage.Get("input_tokens"); in.exists() && !in.IsNull()) {
    out.push_back(IntAttr("gen_ai.usage.input_tokens",
                          IntOr0(in) + IntOr0(usage.Get("cache_read_input_tokens")) +
                              IntOr0(usage.Get("cache_creation_input_tokens"))));
  }
  if (compaction) {
    int64_t in = 0, outn = 0;
    // Tells no compaction from a compaction that used nothing: the first leaves both attributes
    // out, the second records 0.
    bool any = false;
    for (json::View it : usage.Get("iterations")) {
      json::View t = it.Get("type");
      if (!t.IsString() || t.String() != "compaction") continue;
      any = true;
      in += IntOr0(it.Get("input_tokens")) + IntOr0(it.Get("cache_read_input_tokens")) +
            IntOr0(it.Get("cache_creation_input_tokens"));
      outn += IntOr0(it.Get("output_tokens"));
    }
    if (any) {
      out.push_back(IntAttr("quorvelid.usage.compaction.input_tokens", in));
      out.push_back(IntAttr("quorvelid.usage.compaction.output_tokens", outn));
    }
  }
  return out;
}

void SetMessagesCreateRequestContent(APICall& call, MessagesCreateRequest& request,
                                     std::string_view body) {
  Guard([&] {
    if (!call.Content()) return;
    json::Document doc = json::Document::Parse(std::string(body));
    json::View root = doc.root();
    // An empty system prompt is none: no instructions are recorded for it.
    json::View system = root.Get("system");
    if (system.IsNull() || (system.IsArray() && system.size() == 0)) system = json::View();
    request.content = NewInputContent(system, root.Get("messages"), root.Get("stop_sequences"));
    // The null output means the request is measured alone and may use the whole budget.
    ContentAttributesResult r =
        ContentAttributes(request.content, nullptr, MaxContentBytes(call.options));
    // OutputContentAttributes adds this to the reply's size; it stays 0 when no request content
    // was recorded.
    request.content_size = r.size;
    call.span->SetAttributes(std::move(r.attributes));
  });
}

Attributes OutputContentAttributes(const APICall& call, const MessagesCreateRequest& request,
                                   json::View content) {
  std::vector<MessageContent> output{NewMessageContent("assistant", content)};
  std::string text = MessagesJSON(output);
  int64_t budget = MaxContentBytes(call.options);
  // With a budget of 1000 and a request that used 700, an output of 300 bytes is added by itself.
  // At 301 bytes request and output are cut together, and the result carries the request's
  // attributes again in their shortened form.
  if (budget >= static_cast<int64_t>(text.size()) + request.content_size) {
    return {StringAttr("gen_ai.output.messages", std::move(text))};
  }
  return ContentAttributes(request.content, &output, budget).attributes;
}

void SetMessagesCreateResponseAttributes(APICall& call, const MessagesCreateRequest& request,
                                         std::string_view reply) {
  Guard([&] {
    if (!call.span->IsRecording()) return;
    json::Document doc = json::Document::Parse(std::string(reply));
    // Compaction is summed because a buffered reply is complete and its usage final.
    Attributes attrs = TokenSumAttributes(doc.root(), true);
    if (call.Content() && doc.root().Get("content").exists()) {
      Attributes content = OutputContentAttributes(call, request, doc.root().Get("content"));
      attrs.insert(attrs.end(), content.begin(), content.end());
    }
    call.span->SetAttributes(std::move(attrs));
  });
}

namespace {

// One event of a streamed reply, before the caller sees it.
void RecordEvent(const APICall& call, const MessagesCreateRequest& request, StreamState& state,
                 std::string_view type, std::string_view data) {
  if (!call.span->IsRecording()) return;
  // The type test comes first, so only a delta can set the flag, and exchange lets just the first
  // one through.
  if (type == "content_block_delta" && !state.timed.exchange(true)) {
    std::chrono::duration<double> since = std::chrono::system_clock::now() - call.start;
    call.span->SetAttribute(DoubleAttr("gen_ai.response.time_to_first_chunk", since.count()));
  }
  std::lock_guard lock(state.mu);
  const bool content = call.Content() && !state.no_content;
  json::Document doc = json::Document::Parse(std::string(data));
  json::View event = doc.root();
  if (type == "content_block_start" || type == "content_block_delta" ||
      type == "content_block_stop") {
    // Block starts are folded in even without content capture, which keeps the block count in step
    // with the indexes of later starts. Deltas and stops are folded in only with capture, so
    // otherwise no reply text piles up in memory.
    bool wanted = type == "content_block_start" ? !state.no_content : content;
    if (wanted && !state.Accumulate(type, event)) state.no_content = true;
    return;
  }
  if (type != "message_start" && type != "message_delta" && type != "message_stop") return;
  if (type == "message_start") {
    json::View m = event.Get("message");
    state.id = m.Get("id").String();
    state.model = m.Get("model").String();
    state.stop_reason = m.Get("stop_reason").String();
    state.MergeUsage(m.Get("usage"));
    if (!state.no_content) state.StartBlocks(m.Get("content"));
    state.started = true;
  } else if (type == "message_delta") {
    // A stop_reason that is null or missing keeps the one already known.
    if (json::View r = event.Get("delta").Get("stop_reason"); r.IsString()) {
      state.stop_reason = r.String();
    }
    state.MergeUsage(event.Get("usage"));
    state.started = true;
  }
  bool start = type == "message_start";
  // Going through JSON gives the table and sum functions the same shape as a buffered reply. At
  // message_start the output members are withheld, and the compaction sums wait for a later event.
  json::Document message = json::Document::Parse(state.Json(start));
  Attributes attrs = ResponseBodyAttributes(call.name, message.root());
  Attributes sums = TokenSumAttributes(message.root(), !start);
  attrs.insert(attrs.end(), sums.begin(), sums.end());
  // Content is recorded once, at the end, rather than rebuilt for each event. If a tool input
  // turns out not to be JSON, the content is skipped and the other attributes are still set.
  if (type == "message_stop" && content) {
    std::string blocks = state.ContentJSON(true);
    if (!blocks.empty()) {
      json::Document parsed = json::Document::Parse(std::move(blocks));
      Attributes out = OutputContentAttributes(call, request, parsed.root());
      attrs.insert(attrs.end(), out.begin(), out.end());
    }
  }
  call.span->SetAttributes(std::move(attrs));
}

// A stream that ended before message_stop: the content that arrived.
void RecordCutShort(const APICall& call, const MessagesCreateRequest& request, StreamState& state) {
  std::lock_guard lock(state.mu);
  // Only content is left to do here: ids and token counts were set on the span as their events
  // came in.
  if (!state.started || state.no_content || !call.Content()) return;
  std::string blocks = state.ContentJSON(false);
  if (blocks.empty()) return;
  json::Document parsed = json::Document::Parse(std::move(blocks));
  call.span->SetAttributes(OutputContentAttributes(call, request, parsed.root()));
}

}  // namespace

StreamObserver MessagesStreamObserver(std::shared_ptr<APICall> call,
                                      std::shared_ptr<const MessagesCreateRequest> request) {
  // One state per observer, so an observer must follow one stream only. Both callbacks hold shared
  // pointers, which keep the call, the request and the state alive for as long as either callback
  // exists.
  auto state = std::make_shared<StreamState>();
  StreamObserver o;
  o.last_event = "message_stop";
  o.on_event = [call, request, state](std::string_view type, std::string_view data) {
    Recovered(*state, [&] { RecordEvent(*call, *request, *state, type, data); });
  };
  o.on_incomplete = [call, request, state] {
    Recovered(*state, [&] { RecordCutShort(*call, *request, *state); });
  };
  return o;
}

}  // namespace kiv::telemetry
