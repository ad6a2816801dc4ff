#include "viewer/web/action.h"

#include <kiv/json/document.h>
#include <kiv/json/first_value.h>
#include <kiv/json/scanner.h>

namespace kiv::viewer::web {

base::Result<Action> DecodeAction(std::string_view body) {
  // Read as a stream decoder reads one value: what follows it is never looked at.
  KIV_ASSIGN_OR_RETURN(std::string_view first, json::FirstValue(body.substr(0, kMaxActionBytes)));
  KIV_RETURN_IF_ERROR(json::Validate(first));
  json::Document doc = json::Document::Parse(std::string(first));
  json::View root = doc.root();
  Action action;
  // null fills nothing, as for a missing member.
  if (root.IsNull()) return action;
  if (!root.IsObject()) return base::Fail("the action must be a JSON object");
  struct Member {
    std::string_view key;
    std::string* out;
  };
  for (Member m : {Member{"type", &action.type}, Member{"text", &action.text},
                   Member{"tool_use_id", &action.tool_use_id}, Member{"result", &action.result},
                   Member{"deny_message", &action.deny_message}}) {
    json::View v = root.Get(m.key);
    if (!v.exists() || v.IsNull()) continue;
    if (!v.IsString()) return base::Fail("member \"" + std::string(m.key) + "\" is not a string");
    *m.out = v.String();
  }
  return action;
}

}  // namespace kiv::viewer::web
