/*
 * Cuts the first JSON value out of a reply body, parses that piece alone and returns one string
 * member of it, with errors that name the JSON kind found instead.
 */
#include "apply/remote/commit_reply.h"

#include <fmt/format.h>

#include <kiv/json/document.h>
#include <kiv/json/first_value.h>
#include <kiv/json/kind_name.h>

namespace kiv::apply::remote {

base::Result<std::string> DecodeCommitSHA(std::string_view body) {
  KIV_ASSIGN_OR_RETURN(std::string_view first, json::FirstValue(body));
  json::Document doc = json::Document::Parse(std::string(first));
  json::View root = doc.root();
  if (!root.IsObject()) {
    return base::Fail(fmt::format("json: cannot unmarshal {} into a commit object",
                                  json::UnmarshalKindName(root.kind())));
  }
  json::View sha = root.Get("sha");
  // Not a decoding error: ResolveCommit turns the empty string into its own "no commit found"
  // message.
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
