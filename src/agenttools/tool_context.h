// The settings of the built-in tools of one work item. The caller fills it before the first
// call; every tool holds a pointer to the same record and reads it on every call.
#ifndef KIV_AGENTTOOLS_TOOL_CONTEXT_H_
#define KIV_AGENTTOOLS_TOOL_CONTEXT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {
struct Client;
}

namespace kiv::agenttools {

struct SkillLogAttr {
  std::string key, value;
};
enum class LogLevel { kInfo, kWarn, kError };
// Receives the log records of the skill set-up; the default writes key=value lines to the error
// stream.
using SkillLogger =
    std::function<void(LogLevel level, std::string_view message, const std::vector<SkillLogAttr>&)>;

// The logger used when none is given: one key=value line per record on the error stream.
void LogToStderr(LogLevel level, std::string_view message, const std::vector<SkillLogAttr>& attrs);

struct AgentToolContext {
  // The session's working folder: relative paths are rooted here, new shells start here, and
  // skills go into its "skills" folder.
  std::string workdir;
  // Retired switch: when true every call of every built-in tool fails.
  bool unrestricted_paths = false;
  // Further folders the file tools may reach; empty entries are ignored.
  std::vector<std::string> allowed_roots;
  // Byte limits: 0 selects each tool's default, a negative value removes the limit.
  int64_t max_file_bytes = 0;
  int64_t max_image_base64_bytes = 0;
  int64_t max_pdf_bytes = 0;
  // When present (even empty) the whole environment of each new shell; when absent the shell
  // inherits `run_env` without the variables the shell tool scrubs.
  std::optional<std::map<std::string, std::string>> env;
  // The environment the tools run in (the run's): TMPDIR and PATH are read from it, and the
  // programs they start inherit it, scrubbed.
  base::Environment run_env;
  // Folders into which write and edit must not write.
  std::vector<std::string> read_only_roots;
  // Where the skill set-up logs; null for the error stream.
  SkillLogger logger;

  // Downloads the skills of the session's agent and of the agents it may hand work to into
  // the "skills" folder of `workdir`. `session` is the session record's JSON. A skill that fails
  // is logged and skipped; a context that ends stops the set-up with success.
  base::Status SetupSkillsFromSession(const base::Context& ctx, const sdk::Client& client,
                                      json::View session, const sdk::RequestOptions& options = {});
  // The same from a session id: fetches the session first. Deprecated; logs a warning.
  base::Status SetupSkills(const base::Context& ctx, const sdk::Client& client,
                           std::string_view session_id, const sdk::RequestOptions& options = {});
  // Deletes every downloaded skill folder and forgets them.
  base::Status Cleanup();

  const std::vector<std::string>& DownloadedSkillDirs() const { return downloaded_skill_dirs_; }

  // TMPDIR of `run_env`, "/tmp" when it is unset or empty.
  std::string TempDir() const;

 private:
  std::vector<std::string> downloaded_skill_dirs_;
};

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_TOOL_CONTEXT_H_
