// Reading a tool call's raw JSON input into its fields. A missing or null member keeps its
// default; a member of the wrong kind is an error, whose text the tools pass on to the model.
#ifndef KIV_AGENTTOOLS_TOOL_INPUT_H_
#define KIV_AGENTTOOLS_TOOL_INPUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>
#include <kiv/json/document.h>

namespace kiv::agenttools {

class ToolInput {
 public:
  // Fails when the text is not one JSON value, or is neither an object nor null.
  static base::Result<ToolInput> Parse(std::string_view raw);

  // One overload per kind of member, so that a table of members can read each by its type.
  base::Status Read(std::string_view key, std::string* out) const;
  base::Status Read(std::string_view key, bool* out) const;
  base::Status Read(std::string_view key, int64_t* out) const;
  base::Status Read(std::string_view key, std::vector<int64_t>* out) const;

 private:
  explicit ToolInput(json::Document doc) : doc_(std::move(doc)) {}
  json::View Member(std::string_view key) const;
  json::Document doc_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOL_INPUT_H_
