// Path rooting shared by the file and search tools: every path the model gives is made
// absolute, its symbolic links resolved (also when its last components do not exist yet), and
// it must then lie in the working folder or one of the permitted folders.
#ifndef KIV_AGENTTOOLS_PATHS_H_
#define KIV_AGENTTOOLS_PATHS_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::agenttools {

struct AgentToolContext;

// The refusal of every call while the retired UnrestrictedPaths switch is set.
base::Error UnrestrictedPathsError();
// Payload of the failure of a chain of more than 40 symbolic links.
struct TooManyLinksError : base::ErrorPayload {};

// Joined to the current folder and cleaned; the cleaned path when that fails.
std::string AbsOrSelf(std::string_view path);
// The path with every symbolic link resolved, its missing trailing components kept.
base::Result<std::string> Canonicalize(std::string_view path);
// AbsOrSelf and then Canonicalize; the absolute form when that fails.
std::string CanonicalRoot(std::string_view path);
// Whether `path` equals `root` or lies below it, by text.
bool LiesIn(std::string_view path, std::string_view root);

// The canonical path inside the working folder or an allowed root, or the refusal.
base::Result<std::string> ResolvePath(const AgentToolContext& env, std::string_view path);
// ResolvePath, and also the saved shell-output folders of this context.
base::Result<std::string> ResolveReadablePath(const AgentToolContext& env, std::string_view path);
// ResolvePath, refused inside a read-only folder or a saved shell-output folder.
base::Result<std::string> ResolveWritablePath(const AgentToolContext& env, std::string_view path);

// A short text for a file-system failure: "no such file or directory", "permission denied"...
std::string FsErrorMessage(const base::Error& error);

}  // namespace kiv::agenttools

#endif  // KIV_AGENTTOOLS_PATHS_H_
