// The body of a POST to /send: what the user asked for, from the page.
#ifndef KIV_VIEWER_WEB_ACTION_H_
#define KIV_VIEWER_WEB_ACTION_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::viewer::web {

struct Action {
  std::string type;
  std::string text;
  std::string tool_use_id;
  std::string result;
  std::string deny_message;
};

// At most this much of a body is read; a longer one fails as cut short.
inline constexpr size_t kMaxActionBytes = 65536;

// The first JSON value of the body, read as a stream decoder reads it (what follows is not
// looked at): an object with the five string members (missing or null ones empty, others
// ignored), or null for an empty action. The error's text is the decoder's.
base::Result<Action> DecodeAction(std::string_view body);

}  // namespace kiv::viewer::web

#endif  // KIV_VIEWER_WEB_ACTION_H_
