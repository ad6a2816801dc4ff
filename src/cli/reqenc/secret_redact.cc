#include "cli/reqenc/secret_redact.h"

#include <cctype>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "json/document.h"
#include "json/scanner.h"
#include "json/writer.h"

namespace kiv::reqenc {
namespace {

constexpr std::string_view kSecretMembers[] = {
    "access_token",  "api_key",      "assertion",      "authorization_token",
    "client_secret", "id_token",     "password",       "refresh_token",
    "secret",        "secret_value", "sessions_token", "signing_secret",
    "token",         "tunnel_token",
};

// A collector's credentials travel as the values of this member.
constexpr std::string_view kHeadersMember = "headers";

using Span = std::pair<uint32_t, uint32_t>;

void CollectSecretSpans(json::View value, std::vector<Span>& spans) {
  if (value.IsArray()) {
    for (json::View element : value) CollectSecretSpans(element, spans);
    return;
  }
  if (!value.IsObject()) return;
  for (json::View member : value) {
    std::string key = member.key();
    if (IsSecretMember(key)) {
      spans.emplace_back(member.data()->begin(member.index()), member.data()->end(member.index()));
    } else if (key == kHeadersMember && member.IsObject()) {
      for (json::View header : member) {
        spans.emplace_back(header.data()->begin(header.index()),
                           header.data()->end(header.index()));
      }
    } else {
      CollectSecretSpans(member, spans);
    }
  }
}

}  // namespace

bool IsSecretMember(std::string_view key) {
  for (std::string_view secret : kSecretMembers) {
    if (base::EqualFold(key, secret)) return true;
  }
  return false;
}

std::string RedactJsonSecrets(std::string_view text, std::string_view marker) {
  if (base::IsAsciiBlank(text) || !json::Valid(text)) return std::string(text);
  json::Document doc = json::Document::Parse(std::string(text));
  std::vector<Span> spans;
  CollectSecretSpans(doc.root(), spans);
  if (spans.empty()) return std::string(text);
  std::string quoted;
  json::AppendString(quoted, marker, false);
  std::string_view bytes = doc.bytes();
  std::string out;
  uint32_t at = 0;
  for (auto [begin, end] : spans) {
    out.append(bytes.substr(at, begin - at));
    out += quoted;
    at = end;
  }
  out.append(bytes.substr(at));
  return out;
}

std::string RedactBodySecrets(std::string_view body, std::string_view marker) {
  if (body.empty()) return std::string(body);
  if (json::Valid(body)) return RedactJsonSecrets(body, marker);
  std::string out;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    size_t stop = end == body.npos ? body.size() : end;
    std::string_view line = body.substr(start, stop - start);
    bool cr = line.ends_with('\r');
    if (cr) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      size_t head = line.starts_with("data: ") ? 6 : 5;
      out.append(line.substr(0, head));
      out += RedactJsonSecrets(line.substr(head), marker);
    } else {
      out += RedactJsonSecrets(line, marker);
    }
    if (cr) out += '\r';
    if (end == body.npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace kiv::reqenc
