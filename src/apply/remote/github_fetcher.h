// Remote sources on GitHub: a folder URL is resolved to a full commit through the REST API, the
// commit's tarball is downloaded once and unpacked into a cache folder that outlives the run,
// and the folder of the requested subtree comes back with the pin that was used. A pinned URL
// whose commit is on disk needs no network at all.
//
// Cache layout below the cache folder: <query-escaped "owner/repo">/<40-digit SHA>/
// <owner>-<repo>-<first 12 digits>/ holds the unpacked tree; "extract-*" folders are scratch
// space of a download in progress. A commit's folder is only ever made by a rename, so a failed
// download leaves nothing behind; nothing is evicted, since a commit's tree never changes.
//
// Requests carry only Accept, the API version and, to the API host alone, the code host's
// token: it is dropped on a redirect to any other host, a redirect from https to plain http is
// refused, and no credential of the platform's is ever sent.
#ifndef KIV_APPLY_REMOTE_GITHUB_FETCHER_H_
#define KIV_APPLY_REMOTE_GITHUB_FETCHER_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/http/transport.h>

#include "apply/remote/api_root.h"
#include "apply/remote/github_url.h"
#include "apply/remote/tarball.h"
#include "apply/remote/url_fetcher.h"

namespace kiv::apply::remote {

struct GitHubFetcherSettings {
  std::string cache_dir;  // must exist
  std::string token;      // bearer token for the API host; "" for anonymous requests
  std::string api_root = std::string(kGitHubApiRoot);
  // Resolve every URL afresh, whatever pin it comes with, to pick up new commits of its branch.
  bool upgrade = false;
  http::Transport* transport = nullptr;  // the default transport when null
  // The limit of each request, its body's reading included.
  std::chrono::milliseconds request_timeout{60'000};
  TarballLimits limits;
};

// GITHUB_TOKEN of `env` when it is not empty, else GH_TOKEN (possibly empty).
std::string GitHubTokenFromEnv(const base::Environment& env);

class GitHubFetcher : public URLFetcher {
 public:
  explicit GitHubFetcher(GitHubFetcherSettings settings);

  // The folder of `url` at `pin`, or at the commit its ref names now when the pin is empty or
  // the fetcher upgrades. Repeated calls for the same commit and subpath make no request.
  base::Result<FetchedURL> Fetch(const base::Context& ctx, std::string_view url,
                                 const URLPin& pin) override;

 private:
  struct Reply;

  base::Result<FetchedURL> FetchOne(const base::Context& ctx, std::string_view url,
                                    const URLPin& pin);
  base::Result<URLPin> Resolve(const base::Context& ctx, const GitHubRef& ref);
  base::Result<std::string> ResolveCommit(const base::Context& ctx, const GitHubRef& ref,
                                          const std::string& name);
  base::Result<Reply> Request(const base::Context& ctx, const std::string& url,
                              std::string_view accept);
  base::Result<std::string> RepoEndpoint(const GitHubRef& ref, std::string_view rest) const;
  base::Result<std::string> CacheEntry(const GitHubRef& ref, const std::string& sha) const;
  base::Status DownloadTarball(const base::Context& ctx, const GitHubRef& ref,
                               const std::string& sha, const std::string& target);

  GitHubFetcherSettings settings_;
  base::Result<std::string> api_root_;
  std::map<std::string, FetchedURL, std::less<>> cache_;
};

// The fetcher of an apply run: the token from `env` (the run's environment), the API root from
// its QUORVELID_GITHUB_API_URL when set, the default transport and request limit.
std::unique_ptr<GitHubFetcher> NewGitHubFetcher(std::string cache_dir, bool upgrade,
                                                const base::Environment& env);

}  // namespace kiv::apply::remote

#endif  // KIV_APPLY_REMOTE_GITHUB_FETCHER_H_
