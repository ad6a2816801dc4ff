// Extraction of a skill's archive (zip, or tar optionally gzip- or bzip2-compressed) into a
// folder: a single wrapping folder is dropped, every member is confined to the folder, only
// regular files and folders are kept, and the member count and content size are bounded. The
// new content replaces the old skill folder as a whole, by a rename.
#ifndef KIV_AGENTTOOLS_SKILL_ARCHIVE_H_
#define KIV_AGENTTOOLS_SKILL_ARCHIVE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::agenttools {

inline constexpr int64_t kMaxSkillArchiveMembers = 10'000;
inline constexpr int64_t kMaxSkillArchiveBytes = 1'073'741'824;

// The single folder that wraps every member, if there is one.
std::optional<std::string> ArchiveTopDir(const std::vector<std::string>& names);
// The name without the wrapping folder (empty for the folder's own entry).
std::string StripTopDir(std::string_view name, const std::optional<std::string>& top);
// The member's place below `target`; ".." parts cannot climb above it.
base::Result<std::string> SafeJoin(const std::string& target, std::string_view name);

// Extracts `archive` into `target` (created with mode 0700). A failure removes `target`.
base::Status ExtractSkillArchive(const std::string& archive, const std::string& target);

// Extracts beside `skill_dir` and renames the result into its place; a failed extraction
// keeps the old folder. `skills_dir`, the folder that holds it, must be a real folder, not a
// symbolic link.
base::Status ExtractAndReplace(const std::string& archive, const std::string& skill_dir);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_SKILL_ARCHIVE_H_
