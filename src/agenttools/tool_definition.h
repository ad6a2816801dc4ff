// A tool written down once: its name, its description and a table of its input's members. The
// input schema the model receives and the parser that fills the tool's input record both come
// from the table, so the two cannot disagree.
#ifndef KIV_AGENTTOOLS_TOOL_DEFINITION_H_
#define KIV_AGENTTOOLS_TOOL_DEFINITION_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <kiv/agenttools/tool.h>
#include <kiv/agenttools/tool_input.h>
#include <kiv/api/params_beta_tools.h>
#include <kiv/base/error.h>

namespace kiv::agenttools {

// Whether the model must give a member. The schema lists kRequired and kNonEmpty members as
// required; the parser refuses only a kNonEmpty member that is missing, null or empty, so a
// kRequired one may be empty (the content of an empty file, the replacement of a deletion).
enum class Presence { kOptional, kRequired, kNonEmpty };

// One member of a tool's input: its JSON key, where its value goes in the input record (whose
// type gives the member's JSON type), whether it must be given, and its text for the model.
template <class Input>
struct InputField {
  using Member = std::variant<std::string Input::*, bool Input::*, int64_t Input::*,
                              std::vector<int64_t> Input::*>;
  std::string_view key;
  Member member;
  Presence presence;
  std::string_view description;
};

template <class Input>
struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  std::span<const InputField<Input>> fields;
};

// The JSON schema type of each kind of record member.
template <class T>
inline constexpr std::string_view kSchemaType = {};
template <>
inline constexpr std::string_view kSchemaType<std::string> = R"("type":"string")";
template <>
inline constexpr std::string_view kSchemaType<bool> = R"("type":"boolean")";
template <>
inline constexpr std::string_view kSchemaType<int64_t> = R"("type":"integer")";
template <>
inline constexpr std::string_view kSchemaType<std::vector<int64_t>> =
    R"("type":"array","items":{"type":"integer"})";

// Appends `"key":{<type>,"description":...}` to a schema's properties.
void AppendSchemaProperty(std::string* properties, std::string_view key, std::string_view type,
                          std::string_view description);

// The input schema: the members in table order, and the ones that must be given.
template <class Input>
api::BetaToolInputSchemaParam SchemaOf(const ToolDefinition<Input>& tool) {
  std::string properties = "{";
  std::vector<std::string> required;
  for (const InputField<Input>& field : tool.fields) {
    if (properties.size() > 1) properties += ',';
    std::string_view type = std::visit(
        [](auto member) {
          return kSchemaType<std::remove_cvref_t<decltype(std::declval<Input&>().*member)>>;
        },
        field.member);
    AppendSchemaProperty(&properties, field.key, type, field.description);
    if (field.presence != Presence::kOptional) required.emplace_back(field.key);
  }
  properties += '}';
  return MakeSchema(std::move(properties), std::move(required));
}

// Reads a call's raw input into the tool's record, the members in table order. A failure is a
// ToolError for the model: "invalid <tool> input: <why>" for the first member that does not
// read (or input that is no object), else "<tool>: <key> is required" for the first kNonEmpty
// member left empty. A missing or null member keeps the record's default.
template <class Input>
base::Result<Input> ParseInput(const ToolDefinition<Input>& tool, std::string_view raw) {
  const std::string name(tool.name);
  auto input = ToolInput::Parse(raw);
  if (!input)
    return base::Fail(MakeToolError("invalid " + name + " input: " + input.error().message()));
  Input record{};
  for (const InputField<Input>& field : tool.fields) {
    base::Status read = std::visit(
        [&](auto member) { return input->Read(field.key, &(record.*member)); }, field.member);
    if (!read)
      return base::Fail(MakeToolError("invalid " + name + " input: " + read.error().message()));
  }
  for (const InputField<Input>& field : tool.fields) {
    if (field.presence != Presence::kNonEmpty) continue;
    const bool empty = std::visit(
        [&](auto member) {
          return record.*member == std::remove_cvref_t<decltype(record.*member)>{};
        },
        field.member);
    if (empty)
      return base::Fail(MakeToolError(name + ": " + std::string(field.key) + " is required"));
  }
  return record;
}

// A function-backed tool of this definition.
template <class Input>
std::shared_ptr<Tool> NewFuncTool(const ToolDefinition<Input>& tool, const AgentToolContext* env,
                                  RunFunc run) {
  return std::make_shared<FuncTool>(std::string(tool.name), std::string(tool.description),
                                    SchemaOf(tool), env, std::move(run));
}

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOL_DEFINITION_H_
