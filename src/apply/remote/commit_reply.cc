#include "apply/remote/commit_reply.h"

#include <fmt/format.h>

#include "base/unexpected_eof.h"
#include "json/document.h"
#include "json/kind_name.h"
#include "json/scanner.h"

namespace kiv::apply::remote {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Result<std::string> DecodeCommitSHA(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && IsSpace(body[start])) ++start;
  if (start == body.size()) return base::Fail("EOF");

  // Find where the first value ends, so that what follows it is never looked at.
  json::Scanner scanner;
  for (size_t i = 0; i < start; ++i) {
    scanner.CountByte();
    scanner.Step(static_cast<uint8_t>(body[i]));
  }
  size_t end = 0;
  int depth = 0;
  for (size_t i = start; i < body.size() && end == 0; ++i) {
    scanner.CountByte();
    switch (scanner.Step(static_cast<uint8_t>(body[i]))) {
      case json::Scan::kError:
        return base::Fail(scanner.error());
      case json::Scan::kBeginObject:
      case json::Scan::kBeginArray:
        ++depth;
        break;
      case json::Scan::kEndObject:
      case json::Scan::kEndArray:
        if (--depth == 0) end = i + 1;
        break;
      case json::Scan::kEnd:
        end = i;  // a literal ended at the byte before
        break;
      default:
        break;
    }
  }
  if (end == 0) {
    if (body[start] == '{' || body[start] == '[' || scanner.Eof() != json::Scan::kEnd) {
      return base::Fail(base::ErrUnexpectedEof());
    }
    end = body.size();
  }
  json::Document doc = json::Document::Parse(std::string(body.substr(start, end - start)));
  json::View root = doc.root();
  if (!root.IsObject()) {
    return base::Fail(fmt::format("json: cannot unmarshal {} into a commit object",
                                  json::UnmarshalKindName(root.kind())));
  }
  json::View sha = root.Get("sha");
  if (!sha.exists() || sha.IsNull()) return std::string();
  if (!sha.IsString()) {
    return base::Fail(
        fmt::format("json: cannot unmarshal {} into the commit's \"sha\" of type "
                    "string",
                    json::UnmarshalKindName(sha.kind())));
  }
  return sha.String();
}

}  // namespace kiv::apply::remote
