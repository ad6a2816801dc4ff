// The web URLs of folders in GitHub repositories that a declaration may name, and how the words
// after "tree" split into a ref and a path.
#ifndef KIV_APPLY_REMOTE_GITHUB_URL_H_
#define KIV_APPLY_REMOTE_GITHUB_URL_H_

#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::apply::remote {

inline constexpr std::string_view kGitHubWebHost = "github.com";

struct GitHubRef {
  std::string owner;
  std::string repo;
  // The path segments after "tree" or "blob"; empty for a URL that names only the repository.
  std::vector<std::string> segments;

  // The first `n` segments as the ref ("/"-joined) and the rest as a clean path ("" when none).
  struct Split {
    std::string ref;
    std::string path;
  };
  Split SplitAt(size_t n) const;
};

// Parses https://github.com/owner/repo[/tree|blob/<ref>[/<path>]]; the query and fragment are
// ignored. Errors are the texts users see after the URL.
base::Result<GitHubRef> ParseGitHubURL(std::string_view text);

// Exactly 40 characters from 0-9 and a-f.
bool IsFullCommitSHA(std::string_view text);

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_GITHUB_URL_H_
