// The six built-in tools as the model sees them, each written once: the records their input is
// read into and the definitions from which their schemas and parsers come.
#ifndef KIV_AGENTTOOLS_TOOLSET_DEFINITIONS_H_
#define KIV_AGENTTOOLS_TOOLSET_DEFINITIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <kiv/agenttools/tool_definition.h>

namespace kiv::agenttools {

struct BashInput {
  std::string command;
  bool restart = false;
  int64_t timeout_ms = 0;
};
inline constexpr InputField<BashInput> kBashFields[] = {
    {"command", &BashInput::command, Presence::kOptional, "The command to run"},
    {"restart", &BashInput::restart, Presence::kOptional,
     "Restart the persistent shell before running"},
    {"timeout_ms", &BashInput::timeout_ms, Presence::kOptional, "Per-call timeout in milliseconds"},
};
inline constexpr ToolDefinition<BashInput> kBashTool{
    "bash",
    "Run a bash command in a persistent shell. State (cwd, env vars) persists across calls.",
    kBashFields};

struct ReadInput {
  std::string file_path;
  std::vector<int64_t> view_range;
  bool has_range() const { return view_range.size() == 2; }
};
inline constexpr InputField<ReadInput> kReadFields[] = {
    {"file_path", &ReadInput::file_path, Presence::kNonEmpty,
     "Path of the file to read, rooted at the workdir (absolute paths inside it are allowed)."},
    {"view_range", &ReadInput::view_range, Presence::kOptional,
     "[start_line, end_line] 1-indexed inclusive"},
};
inline constexpr ToolDefinition<ReadInput> kReadTool{
    "read", "Read a UTF-8 text, image, or PDF file rooted at the workdir.", kReadFields};

struct WriteInput {
  std::string file_path;
  std::string content;
};
inline constexpr InputField<WriteInput> kWriteFields[] = {
    {"file_path", &WriteInput::file_path, Presence::kNonEmpty,
     "Path of the file to write, rooted at the workdir (absolute paths inside it are allowed)."},
    {"content", &WriteInput::content, Presence::kRequired, "Full file contents to write."},
};
inline constexpr ToolDefinition<WriteInput> kWriteTool{
    "write",
    "Write a UTF-8 text file rooted at the workdir, creating parent directories as needed.",
    kWriteFields};

struct EditInput {
  std::string file_path;
  std::string old_string;
  std::string new_string;
  bool replace_all = false;
};
inline constexpr InputField<EditInput> kEditFields[] = {
    {"file_path", &EditInput::file_path, Presence::kNonEmpty,
     "Path of the file to edit, rooted at the workdir (absolute paths inside it are allowed)."},
    {"old_string", &EditInput::old_string, Presence::kNonEmpty, "Substring to find and replace."},
    // An empty replacement deletes the occurrences.
    {"new_string", &EditInput::new_string, Presence::kRequired, "Replacement text."},
    {"replace_all", &EditInput::replace_all, Presence::kOptional,
     "Replace every occurrence instead of requiring a unique match."},
};
inline constexpr ToolDefinition<EditInput> kEditTool{
    "edit",
    "Replace a unique occurrence of old_string with new_string in a file (set replace_all to "
    "replace every occurrence).",
    kEditFields};

// glob and grep take the same input.
struct SearchInput {
  std::string pattern;
  std::string path;
};
inline constexpr InputField<SearchInput> kSearchPathField = {
    "path", &SearchInput::path, Presence::kOptional,
    "Directory to search in. Defaults to the workdir."};
inline constexpr InputField<SearchInput> kGlobFields[] = {
    {"pattern", &SearchInput::pattern, Presence::kNonEmpty,
     "Glob pattern, e.g. **/*.py (** matches any depth)."},
    kSearchPathField,
};
inline constexpr ToolDefinition<SearchInput> kGlobTool{
    "glob", "List paths matching a glob pattern (e.g. **/*.py), newest first.", kGlobFields};
inline constexpr InputField<SearchInput> kGrepFields[] = {
    {"pattern", &SearchInput::pattern, Presence::kNonEmpty, "Regular expression to search for."},
    kSearchPathField,
};
inline constexpr ToolDefinition<SearchInput> kGrepTool{
    "grep",
    "Search file contents for a regex. Uses ripgrep if available, otherwise a built-in walker.",
    kGrepFields};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOLSET_DEFINITIONS_H_
