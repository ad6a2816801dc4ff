/*
 * Turns request and reply headers, a parsed reply body and URLs into span attributes. For a body,
 * the span name picks a table, and each reply member is matched against its rows: Select walks
 * down to the value and KeyValue converts it or drops it. For a URL, DefinedQuery first reduces
 * the query to the listed parameters and then, when content is off, looks for content among those
 * that remain.
 */
#include "kiv/telemetry/span_tables.h"

#include <vector>

#include <kiv/http/url.h>
#include <kiv/telemetry/text.h>

namespace kiv::telemetry {
namespace {

// kInfer takes the type from the JSON value through TypeOf. The others demand a matching JSON
// value, and a mismatch drops the attribute instead of converting it.
enum class Type { kInfer, kString, kInt, kFloat, kBool };

// One row: property names a top-level member of the reply and path leads on from there, an empty
// path meaning the member itself. With property "agent" and path "model.id" the value is
// agent.model.id.
struct BodyAttribute {
  std::string_view key;
  std::string_view property;
  std::string_view path;  // dotted, inside the member
  Type type;
};

constexpr BodyAttribute kMessagesResponse[] = {
    {"gen_ai.response.id", "id", "", Type::kString},
    {"gen_ai.response.model", "model", "", Type::kString},
    {"gen_ai.usage.cache_write.input_tokens", "usage", "cache_creation_input_tokens", Type::kInt},
    {"gen_ai.usage.cache_read.input_tokens", "usage", "cache_read_input_tokens", Type::kInt},
    {"quorvelid.usage.cache_creation.ephemeral_5m_input_tokens", "usage",
     "cache_creation.ephemeral_5m_input_tokens", Type::kInt},
    {"quorvelid.usage.cache_creation.ephemeral_1h_input_tokens", "usage",
     "cache_creation.ephemeral_1h_input_tokens", Type::kInt},
    {"quorvelid.response.service_tier", "usage", "service_tier", Type::kString},
    {"gen_ai.usage.output_tokens", "usage", "output_tokens", Type::kInt},
    {"gen_ai.usage.reasoning.output_tokens", "usage", "output_tokens_details.thinking_tokens",
     Type::kInt},
    {"quorvelid.message.stop_reason", "stop_reason", "", Type::kString},
};
constexpr BodyAttribute kCountTokensResponse[] = {
    {"quorvelid.message.count_tokens.input_tokens", "input_tokens", "", Type::kInt},
};
constexpr BodyAttribute kSessionsResponse[] = {
    {"gen_ai.agent.name", "agent", "name", Type::kString},
    {"gen_ai.request.model", "agent", "model.id", Type::kString},
};

// An unknown name gives an empty span, which HasResponseTable and ResponseBodyAttributes both read
// as having no table.
std::span<const BodyAttribute> ResponseTable(std::string_view name) {
  if (name == "quorvelid.messages.create") return kMessagesResponse;
  if (name == "quorvelid.messages.count_tokens") return kCountTokensResponse;
  if (name == "quorvelid.sessions.create") return kSessionsResponse;
  return {};
}

Type TypeOf(json::View v) {
  if (v.IsBool()) return Type::kBool;
  if (v.IsString()) return Type::kString;
  if (v.IsNumber()) {
    // The spelling decides, not the value: 5 is an int, while 5.0 and 5e0 are floats.
    return v.RawJSON().find_first_of(".eE") != std::string_view::npos ? Type::kFloat : Type::kInt;
  }
  return Type::kInfer;
}

std::optional<Attribute> KeyValue(const BodyAttribute& entry, json::View v) {
  Type type = entry.type == Type::kInfer ? TypeOf(v) : entry.type;
  switch (type) {
    case Type::kString: {
      if (!v.IsString()) return std::nullopt;
      std::string s = v.String();
      // An empty string counts as absent, so no attribute with an empty value is recorded.
      if (s.empty()) return std::nullopt;
      return StringAttr(std::string(entry.key), std::move(s));
    }
    case Type::kInt: {
      if (!v.IsNumber()) return std::nullopt;
      auto n = v.Int();
      if (!n) return std::nullopt;
      return IntAttr(std::string(entry.key), *n);
    }
    case Type::kFloat: {
      if (!v.IsNumber()) return std::nullopt;
      auto d = v.Double();
      if (!d) return std::nullopt;
      return DoubleAttr(std::string(entry.key), *d);
    }
    case Type::kBool:
      if (!v.IsBool()) return std::nullopt;
      return BoolAttr(std::string(entry.key), *v.Bool());
    case Type::kInfer:
      return std::nullopt;
  }
  return std::nullopt;
}

// Takes one dotted step per round: "model.id" looks up "model", then "id", and then the empty path
// ends the loop. It stops early at a missing member and returns that view.
json::View Select(json::View v, std::string_view path) {
  while (!path.empty() && v.exists()) {
    size_t dot = path.find('.');
    v = v.Get(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return v;
}

constexpr std::string_view kContentNames[] = {"email", "expected_content_sha256", "path_prefix"};

}  // namespace

Attributes SpanRequestAttributes(std::string_view span_name, const http::Headers& headers,
                                 bool stream) {
  Attributes out;
  if (span_name != "quorvelid.messages.create") return out;
  out.push_back(StringAttr("gen_ai.operation.name", "chat"));
  std::vector<std::string> betas;
  for (std::string_view value : headers.Values("quorvelid-beta")) {
    // One header line may list several values, and all lines feed the same list. "a, ,b" gives a
    // and b, since blank pieces are skipped; duplicates stay.
    while (true) {
      size_t comma = value.find(',');
      std::string_view piece = TrimBlanks(value.substr(0, comma));
      if (!piece.empty()) betas.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  if (!betas.empty()) out.push_back(Attribute{"quorvelid.beta", std::move(betas)});
  // A call that does not stream leaves the attribute out; false is not recorded.
  if (stream) out.push_back(BoolAttr("gen_ai.request.stream", true));
  return out;
}

Attributes ResponseHeaderAttributes(const http::Headers& headers) {
  static constexpr std::pair<std::string_view, std::string_view> kHeaders[] = {
      {"quorvelid.request.id", "request-id"},
      {"quorvelid.organization.id", "quorvelid-organization-id"},
      {"quorvelid.workspace.id", "quorvelid-workspace-id"},
  };
  Attributes out;
  for (const auto& [key, header] : kHeaders) {
    std::string_view v = headers.Get(header);
    if (!v.empty()) out.push_back(StringAttr(std::string(key), std::string(v)));
  }
  return out;
}

bool HasResponseTable(std::string_view span_name) { return !ResponseTable(span_name).empty(); }

Attributes ResponseBodyAttributes(std::string_view span_name, json::View reply) {
  Attributes out;
  std::span<const BodyAttribute> table = ResponseTable(span_name);
  if (table.empty() || !reply.IsObject()) return out;
  for (json::View member : reply) {
    std::string name = member.key();
    // No break after a match, because several rows can share one property, as the "usage" rows do.
    // The output follows the order of the reply's members, then that of the table.
    for (const BodyAttribute& entry : table) {
      if (entry.property != name) continue;
      if (auto a = KeyValue(entry, Select(member, entry.path))) out.push_back(std::move(*a));
    }
  }
  return out;
}

Attributes ServerAttributes(std::string_view base_url) {
  Attributes out;
  auto url = http::Url::Parse(base_url);
  if (!url) return out;
  out.push_back(StringAttr("server.address", url->Hostname()));
  std::string port = url->Port();
  int64_t n = 0;
  // The five-digit limit keeps n small. Once a character fails, ok stays false and n stops
  // growing; "80a" leaves 80 in n, which the scheme's default then replaces. An empty port takes
  // the default too.
  bool ok = !port.empty() && port.size() <= 5;
  for (char c : port) {
    ok &= c >= '0' && c <= '9';
    if (ok) n = n * 10 + (c - '0');
  }
  if (!ok) n = url->scheme == "http" ? 80 : 443;
  out.push_back(IntAttr("server.port", n));
  return out;
}

// Names are unescaped only for the comparison, while the part is appended as written. A wanted
// name also matches with "[]" behind it: with the name "id", "id=1&x=2&id[]=3" becomes
// "id=1&id[]=3". A part whose name cannot be unescaped is dropped.
std::string DefinedQuery(std::string_view raw, std::span<const std::string> names) {
  std::string out;
  while (true) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    if (!part.empty()) {
      auto name = http::QueryUnescape(part.substr(0, part.find('=')));
      if (name) {
        std::string_view n = *name;
        bool keep = false;
        for (const std::string& want : names) {
          keep |= n == want ||
                  (n.size() == want.size() + 2 && n.starts_with(want) && n.ends_with("[]"));
        }
        if (keep) {
          if (!out.empty()) out += '&';
          out.append(part);
        }
      }
    }
    if (amp == std::string_view::npos) break;
    raw.remove_prefix(amp + 1);
  }
  return out;
}

Attributes URLAttributes(std::string_view text, std::span<const std::string> query_names,
                         std::span<const std::string> content_names, bool content) {
  Attributes out;
  auto url = http::Url::Parse(text);
  if (!url) return out;
  std::string path = url->EscapedPath();
  std::string query = DefinedQuery(url->raw_query, query_names);
  // Built from the parsed scheme, host and path instead of copied from text, so a query parameter
  // that DefinedQuery dropped cannot slip into url.full.
  std::string full = url->scheme + "://" + url->host + path;
  out.push_back(StringAttr("url.scheme", url->scheme));
  out.push_back(StringAttr("url.path", path));
  if (!content) {
    std::vector<std::string> hidden(std::begin(kContentNames), std::end(kContentNames));
    hidden.insert(hidden.end(), content_names.begin(), content_names.end());
    // With content off, a single content parameter withholds both url.query and url.full, leaving
    // scheme and path. The check runs on the reduced query, so a parameter outside query_names has
    // no say: with "limit" and "email" listed, "limit=5&email=a" returns here, but with only
    // "limit" listed, url.query is "limit=5".
    if (!DefinedQuery(query, hidden).empty()) return out;
  }
  if (!query.empty()) {
    out.push_back(StringAttr("url.query", query));
    full += "?" + query;
  }
  out.push_back(StringAttr("url.full", full));
  return out;
}

}  // namespace kiv::telemetry
