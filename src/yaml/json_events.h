// The events of a text that is JSON, read by the project's own JSON scanner rather than the YAML
// parser: the parser holds every token of a root flow collection until it knows the collection
// is no mapping key, many times the text's size, while this reader holds one scalar at a time.
// A JSON text is a YAML one, and its events are the parser's, but for the marks, which this
// reader does not count: where a text fails here (it is not JSON, or a reader refuses what it
// holds), the parser reads it again and names the place.
#ifndef KIV_YAML_JSON_EVENTS_H_
#define KIV_YAML_JSON_EVENTS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/scanner.h>

#include "yaml/events.h"

namespace kiv::yaml {

// Whether the text may be JSON with an object or an array at the top: its first byte that is
// not JSON's white space opens one. Whether it is JSON throughout, reading it tells.
bool OpensJsonContainer(std::string_view utf8);

class JsonEvents {
 public:
  explicit JsonEvents(std::string_view utf8) : text_(utf8) {}

  // As EventReader::Next. Fails when the text is not valid JSON, or holds a string that the
  // parser reads otherwise (an escaped surrogate that is not half of a pair).
  base::Status Next(Event& event);

 private:
  base::Status Scalar(Event& event, size_t end);

  std::string_view text_;
  json::Scanner scanner_;
  size_t at_ = 0;
  bool started_ = false;
  bool ended_ = false;
  size_t literal_ = std::string_view::npos;  // where the literal being read began
  EventType pending_ = EventType::kStreamEnd;
  bool has_pending_ = false;
  std::string decoded_;  // the current string's text
};

}  // namespace kiv::yaml

#endif  // KIV_YAML_JSON_EVENTS_H_
