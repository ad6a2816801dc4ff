#include "telemetry/messages_span.h"

#include <map>
#include <mutex>

#include "json/writer.h"
#include "telemetry/span_tables.h"

namespace telemetry {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendString(out, s, false);
  return out;
}

int64_t IntOr0(json::View v) { return v.IsNumber() ? v.Int().value_or(0) : 0; }

// What a stream has told of its message so far: the members the tables and sums read.
struct StreamState {
  std::mutex mu;
  bool timed = false;
  std::string id, model, stop_reason;
  // usage members by name, raw JSON, in arrival order of first appearance
  std::vector<std::pair<std::string, std::string>> usage;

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
};

}  // namespace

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
    if (root.Get("requests").IsArray()) {
      out.push_back(IntAttr("quorvelid.message.batch.request_count",
                            static_cast<int64_t>(root.Get("requests").size())));
    }
    return out;
  }
  if (json::View m = root.Get("model"); m.IsString() && !m.String().empty()) {
    out.push_back(StringAttr("gen_ai.request.model", m.String()));
  }
  if (span_name == "quorvelid.messages.count_tokens") return out;
  json::View output_config = root.Get("output_config");
  if (output_config.Get("format").exists() || root.Get("output_format").exists()) {
    out.push_back(StringAttr("gen_ai.output.type", "json"));
  }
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
  if (json::View in = usage.Get("input_tokens"); in.exists() && !in.IsNull()) {
    out.push_back(IntAttr("gen_ai.usage.input_tokens",
                          IntOr0(in) + IntOr0(usage.Get("cache_read_input_tokens")) +
                              IntOr0(usage.Get("cache_creation_input_tokens"))));
  }
  if (compaction) {
    int64_t in = 0, outn = 0;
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

void SetMessagesCreateResponseAttributes(APICall& call, std::string_view reply) {
  Guard([&] {
    if (!call.span->IsRecording()) return;
    json::Document doc = json::Document::Parse(std::string(reply));
    call.span->SetAttributes(TokenSumAttributes(doc.root(), true));
  });
}

StreamObserver MessagesStreamObserver(std::shared_ptr<APICall> call) {
  auto state = std::make_shared<StreamState>();
  StreamObserver o;
  o.last_event = "message_stop";
  o.on_event = [call, state](std::string_view type, std::string_view data) {
    if (!call->span->IsRecording()) return;
    if (type == "content_block_delta") {
      std::lock_guard lock(state->mu);
      if (state->timed) return;
      state->timed = true;
      std::chrono::duration<double> since = std::chrono::system_clock::now() - call->start;
      call->span->SetAttribute(DoubleAttr("gen_ai.response.time_to_first_chunk", since.count()));
      return;
    }
    if (type != "message_start" && type != "message_delta" && type != "message_stop") return;
    std::lock_guard lock(state->mu);
    json::Document doc = json::Document::Parse(std::string(data));
    json::View event = doc.root();
    if (type == "message_start") {
      json::View m = event.Get("message");
      state->id = m.Get("id").String();
      state->model = m.Get("model").String();
      state->stop_reason = m.Get("stop_reason").String();
      state->MergeUsage(m.Get("usage"));
    } else if (type == "message_delta") {
      if (json::View r = event.Get("delta").Get("stop_reason"); r.IsString()) {
        state->stop_reason = r.String();
      }
      state->MergeUsage(event.Get("usage"));
    }
    bool start = type == "message_start";
    json::Document message = json::Document::Parse(state->Json(start));
    call->span->SetAttributes(ResponseBodyAttributes(call->name, message.root()));
    call->span->SetAttributes(TokenSumAttributes(message.root(), !start));
  };
  return o;
}

}  // namespace telemetry
