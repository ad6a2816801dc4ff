#include "sdk/messages/structured_output.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "sdk/messages/schema.h"

namespace kiv::sdk::messages::output_internal {
namespace {

constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The descriptions being written, so that a type that holds itself ends in an open schema.
using Open = std::vector<const json::TypeDesc*>;

void AppendDesc(std::string& out, const json::TypeDesc& desc, Open& open);

void AppendKind(std::string& out, json::ValueKind kind, const json::TypeDesc* type,
                std::span<const std::string_view> legal, Open& open) {
  switch (kind) {
    case json::ValueKind::kString:
      out += R"({"type":"string")";
      if (!legal.empty()) {
        out += R"(,"enum":[)";
        for (size_t i = 0; i < legal.size(); ++i) {
          if (i > 0) out += ',';
          json::AppendString(out, legal[i]);
        }
        out += ']';
      }
      out += '}';
      return;
    case json::ValueKind::kBool:
      out += R"({"type":"boolean"})";
      return;
    case json::ValueKind::kInt:
    case json::ValueKind::kUint:
      out += R"({"type":"integer"})";
      return;
    case json::ValueKind::kFloat:
      out += R"({"type":"number"})";
      return;
    case json::ValueKind::kTime:
      out += R"({"type":"string","format":"date-time"})";
      return;
    case json::ValueKind::kDate:
      out += R"({"type":"string","format":"date"})";
      return;
    case json::ValueKind::kRecord:
    case json::ValueKind::kUnion:
      if (type != nullptr) {
        AppendDesc(out, *type, open);
      } else {
        out += "{}";
      }
      return;
    case json::ValueKind::kList:
    case json::ValueKind::kMap:
    case json::ValueKind::kAny:
    case json::ValueKind::kRaw:
      out += "{}";
      return;
  }
  out += "{}";
}

void AppendField(std::string& out, const json::FieldDesc& f, Open& open) {
  if (!f.constant.empty()) {
    out += R"({"type":"string","const":)";
    json::AppendString(out, f.constant);
    out += '}';
  } else if (f.kind == json::ValueKind::kList) {
    out += R"({"type":"array","items":)";
    AppendKind(out, f.element, f.type, f.legal_values, open);
    out += '}';
  } else if (f.kind == json::ValueKind::kMap) {
    out += R"({"type":"object","additionalProperties":)";
    AppendKind(out, f.element, f.type, f.legal_values, open);
    out += '}';
  } else {
    AppendKind(out, f.kind, f.type, f.legal_values, open);
  }
}

void AppendDesc(std::string& out, const json::TypeDesc& desc, Open& open) {
  for (const json::TypeDesc* d : open) {
    if (d == &desc) {
      out += "{}";
      return;
    }
  }
  open.push_back(&desc);
  bool variants =
      (desc.form == json::TypeForm::kUnion || desc.form == json::TypeForm::kParamUnion) &&
      !desc.variants.empty();
  if (variants) {
    // One alternative per variant record; scalar variants by their kind.
    out += R"({"anyOf":[)";
    for (size_t i = 0; i < desc.variants.size(); ++i) {
      if (i > 0) out += ',';
      const json::VariantDesc& v = desc.variants[i];
      if (v.type != nullptr) {
        AppendDesc(out, *v.type, open);
      } else if (v.kind == json::ValueKind::kList) {
        out += R"({"type":"array","items":)";
        AppendKind(out, v.element, nullptr, {}, open);
        out += '}';
      } else {
        AppendKind(out, v.kind, nullptr, {}, open);
      }
    }
    out += "]}";
  } else {
    out += R"({"type":"object","properties":{)";
    std::string required;
    bool first = true;
    for (const json::FieldDesc& f : desc.fields) {
      if (f.inline_member) continue;
      if (!first) out += ',';
      first = false;
      json::AppendString(out, f.key);
      out += ':';
      AppendField(out, f, open);
      if (f.required) {
        if (!required.empty()) required += ',';
        json::AppendString(required, f.key);
      }
    }
    out += "},\"required\":[" + required + "]}";
  }
  open.pop_back();
}

}  // namespace

void AppendDescSchema(std::string& out, const json::TypeDesc& desc) {
  Open open;
  AppendDesc(out, desc, open);
}

base::Result<std::string> CachedSchema(std::type_index type,
                                       const std::function<std::string()>& generate) {
  static std::mutex mu;
  static std::unordered_map<std::type_index, std::string> cache;
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(type); it != cache.end()) return it->second;
  }
  // Generated outside the lock: two first calls for one type both generate the same text.
  std::string body = generate();
  std::string root = "{";
  json::AppendString(root, "$schema");
  root += ':';
  json::AppendString(root, kSchemaDialect);
  if (body.size() > 2) root += ',';
  root.append(body, 1);
  auto reduced = ReduceSchema(root);
  if (!reduced) return reduced;
  std::lock_guard lock(mu);
  cache[type] = *reduced;
  return reduced;
}

base::Error DecodeError(std::string_view what, json::View v) {
  std::string got = v.exists() ? std::string(v.RawJSON()) : "nothing";
  if (got.size() > 40) got = got.substr(0, 40) + "...";
  return base::Error(std::string("cannot decode ") + got + " as " + std::string(what));
}

base::Result<json::Document> OutputDocument(const api::BetaMessage& message) {
  KIV_ASSIGN_OR_RETURN(auto text, StructuredOutputText(message.RawJSON()));
  auto doc = json::Document::ParseValid(std::move(text));
  if (!doc)
    return std::unexpected(base::Error::Wrap(std::string(kStructuredOutputError), doc.error()));
  return doc;
}

}  // namespace kiv::sdk::messages::output_internal
