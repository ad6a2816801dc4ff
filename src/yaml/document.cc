/*
 * Helpers of the YAML reader that do not depend on its Traits: scalar and text tests, one error
 * and a scan for aliases.
 */
#include "yaml/document.h"

namespace kiv::yaml {

bool IsNullWord(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool OpensFlowCollection(std::string_view utf8) {
  size_t i = utf8.find_first_not_of(' ');
  return i != std::string_view::npos && (utf8[i] == '{' || utf8[i] == '[');
}

base::Error SecondDocument(Mark mark) {
  return ErrorAt(mark, "a second document starts here; give one document only");
}

// Reads all events once beforehand, so DocumentReader can keep copies of only those anchored nodes
// that an alias names.
base::Result<std::unordered_set<std::string>> AliasedNames(std::string_view utf8) {
  std::unordered_set<std::string> names;
  EventReader events(utf8);
  for (;;) {
    Event e;
    KIV_RETURN_IF_ERROR(events.Next(e));
    if (e.type == EventType::kStreamEnd) return names;
    if (e.type == EventType::kAlias) names.emplace(e.anchor);
  }
}

}  // namespace kiv::yaml
