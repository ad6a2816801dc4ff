/*
 * Turns a GitHub URL and an optional pin into the folder of an unpacked commit. Fetch adds the URL
 * to errors from FetchOne, which settles the commit, then looks in the in-memory map and in the
 * cache directory, and downloads when neither has it. ResolveCommit and DownloadTarball both send
 * through Request, which applies the time limit, the token and the redirect rules. Cache entries
 * are named by full commit SHA, so one that exists is used without asking the API about it.
 */
#include "apply/remote/github_fetcher.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/base/files.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/base/read_up_to.h>
#include <kiv/base/scratch_folder.h>
#include <kiv/http/redirect.h>
#include <kiv/http/url.h>

#include "apply/remote/commit_reply.h"

namespace kiv::apply::remote {
namespace {

constexpr std::string_view kAccept = "application/vnd.github+json";
constexpr std::string_view kApiVersion = "2022-11-28";
constexpr size_t kCommitReplyLimit = 1 << 20;
constexpr size_t kErrorBodyLimit = 4096;

std::string Short(const std::string& sha) { return sha.substr(0, 12); }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symlink counts as existing, unlike in IsFolder.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Callers read the body after Request returns, so the cancel guard travels with the response. Left
// as a local in Request, it would cancel the context before the body was read.
struct GitHubFetcher::Reply {
  std::unique_ptr<base::CancelOnExit> deadline;  // ends the request's time limit last
  http::Response response;
};

// An empty GITHUB_TOKEN counts as unset and falls through to GH_TOKEN.
std::string GitHubTokenFromEnv(const base::Environment& env) {
  std::string token = env.Value("GITHUB_TOKEN");
  if (!token.empty()) return token;
  return env.Value("GH_TOKEN");
}

// The root is checked once and the result kept, error included, since a constructor cannot return
// one; RepoEndpoint reports it when a request is needed. `api_root_` reads the member because the
// parameter has been moved from, so `settings_` must be declared before it.
GitHubFetcher::GitHubFetcher(GitHubFetcherSettings settings)
    : settings_(std::move(settings)), api_root_(CheckApiRoot(settings_.api_root)) {}

std::unique_ptr<GitHubFetcher> NewGitHubFetcher(std::string cache_dir, bool upgrade,
                                                const base::Environment& env) {
  GitHubFetcherSettings settings;
  settings.cache_dir = std::move(cache_dir);
  settings.token = GitHubTokenFromEnv(env);
  settings.api_root = ApiRootSetting(env);
  settings.upgrade = upgrade;
  return std::make_unique<GitHubFetcher>(std::move(settings));
}

base::Result<FetchedURL> GitHubFetcher::Fetch(const base::Context& ctx, std::string_view url,
                                              const URLPin& pin) {
  auto fetched = FetchOne(ctx, url, pin);
  if (!fetched) return base::Fail(base::Error::Wrap(url, fetched.error()));
  return fetched;
}

base::Result<FetchedURL> GitHubFetcher::FetchOne(const base::Context& ctx, std::string_view url,
                                                 const URLPin& given) {
  KIV_ASSIGN_OR_RETURN(auto ref, ParseGitHubURL(url));
  URLPin pin = given;
  // A pin with a revision is used as given, without a request, unless upgrading; then both its
  // revision and its subpath are replaced by what the URL resolves to now.
  if (pin.revision.empty() || settings_.upgrade) {
    KIV_ASSIGN_OR_RETURN(auto resolved, Resolve(ctx, ref));
    pin = std::move(resolved);
  }
  // Applies to pins from the caller and to API replies alike, since the revision becomes part of a
  // cache path and of a request URL.
  if (!IsFullCommitSHA(pin.revision)) {
    return base::Fail(fmt::format("{} is not a full commit SHA", base::Quote(pin.revision)));
  }
  // A textual test: "a/../../b" cleans to "../b" and is refused, while "a/../b" cleans to "b" and
  // passes. Symlinks are dealt with below, once the tree is on disk.
  if (!pin.subpath.empty()) {
    const std::string clean = base::path::Clean(pin.subpath);
    if (base::path::IsAbs(pin.subpath) || clean == ".." || clean.starts_with("../")) {
      return base::Fail(fmt::format("subpath {} escapes the repository", base::Quote(pin.subpath)));
    }
  }
  // The subpath belongs in this key because two folders of one commit give different results,
  // though they share one unpacked tree on disk.
  const std::string key = ref.owner + "/" + ref.repo + "@" + pin.revision + ":" + pin.subpath;
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;

  KIV_ASSIGN_OR_RETURN(auto entry, CacheEntry(ref, pin.revision));
  if (!Exists(entry)) {
    KIV_RETURN_IF_ERROR(DownloadTarball(ctx, ref, pin.revision, entry));
  }
  const auto missing = [&] {
    return base::Fail(
        fmt::format("no directory {} at commit {}", base::Quote(pin.subpath), Short(pin.revision)));
  };
  // Both resolved, so that a loader can test textually that a path stays inside the root.
  std::error_code ec;
  const std::string root = std::filesystem::canonical(entry, ec).string();
  if (ec || !IsFolder(root)) return missing();
  const std::string dir =
      std::filesystem::canonical(base::path::Join({root, pin.subpath}), ec).string();
  // Catches a symlink in the tree that leads outside it. The added "/" matters: without it, root
  // "/c/x-1" would accept "/c/x-12".
  if (ec || !IsFolder(dir) || (dir != root && !dir.starts_with(root + "/"))) return missing();

  FetchedURL fetched{dir, pin, root};
  cache_.emplace(key, fetched);
  return fetched;
}

base::Result<URLPin> GitHubFetcher::Resolve(const base::Context& ctx, const GitHubRef& ref) {
  if (ref.segments.empty()) {
    KIV_ASSIGN_OR_RETURN(auto sha, ResolveCommit(ctx, ref, "HEAD"));
    return URLPin{sha, ""};
  }
  std::optional<base::Error> first;
  // A ref name may contain slashes, so the URL alone does not show where the ref ends. With three
  // segments, n = 1, 2 and 3 are tried in turn, and the first split that is a full SHA or that the
  // API resolves wins.
  for (size_t n = 1; n <= ref.segments.size(); ++n) {
    GitHubRef::Split split = ref.SplitAt(n);
    if (IsFullCommitSHA(split.ref)) return URLPin{split.ref, split.path};
    auto sha = ResolveCommit(ctx, ref, split.ref);
    if (sha) return URLPin{*sha, split.path};
    // Later failures are discarded and the first is reported. It is set whenever the loop runs
    // out, because `segments` is not empty here.
    if (!first) first = sha.error();
  }
  return base::Fail(*first);
}

base::Result<std::string> GitHubFetcher::ResolveCommit(const base::Context& ctx,
                                                       const GitHubRef& ref,
                                                       const std::string& name) {
  KIV_ASSIGN_OR_RETURN(auto endpoint, RepoEndpoint(ref, "commits/" + name));
  auto reply = Request(ctx, endpoint, kAccept);
  if (!reply) return std::unexpected(reply.error());
  auto body = base::ReadUpTo(*reply->response.body, kCommitReplyLimit);
  // Closed before the result is looked at, so failed reads and failed decoding leave no open body.
  reply->response.body->Close();
  const std::string where = ref.owner + "/" + ref.repo + "@" + name;
  base::Result<std::string> sha =
      body ? DecodeCommitSHA(*body) : base::Result<std::string>(std::unexpected(body.error()));
  if (!sha) return base::Fail(base::Error::Wrap("decoding commit for " + where, sha.error()));
  if (sha->empty()) return base::Fail("no commit found for " + where);
  return sha;
}

base::Result<GitHubFetcher::Reply> GitHubFetcher::Request(const base::Context& ctx,
                                                          const std::string& url,
                                                          std::string_view accept) {
  http::Transport& transport =
      settings_.transport != nullptr ? *settings_.transport : http::DefaultTransport();
  // One time limit covers the redirects and the reading of the final body, not each hop
  // separately.
  auto scope = ctx.WithTimeout(settings_.request_timeout);
  Reply reply;
  reply.deadline = std::make_unique<base::CancelOnExit>(scope.cancel);

  http::Request original;
  original.method = "GET";
  original.url = url;
  original.headers.Set("Accept", accept);
  original.headers.Set("X-GitHub-Api-Version", kApiVersion);
  if (!settings_.token.empty()) original.headers.Set("Authorization", "Bearer " + settings_.token);

  // Redirects are followed here rather than by the transport, so that each hop is checked
  // before anything is sent to it; the token stays with the API host (RedirectedRequest drops
  // credentials for any other host).
  http::Request current = original;
  for (int hops = 0;; ++hops) {
    KIV_ASSIGN_OR_RETURN(auto response, transport.Send(scope.context, current, nullptr));
    const std::string location(response.headers.Get("Location"));
    // A redirect status without a Location cannot be followed, so it is taken as the final reply
    // and ends in the error below.
    if (!http::IsFollowedRedirect(response.status) || location.empty()) {
      reply.response = std::move(response);
      break;
    }
    response.body->Close();
    // Checked after sending, so kMaxRedirects redirects are followed and the next one fails.
    if (hops == http::kMaxRedirects) {
      return base::Fail(fmt::format("GET {}: stopped after {} redirects", url, hops));
    }
    KIV_ASSIGN_OR_RETURN(auto next,
                         http::RedirectedRequest(original, current, response.status, location));
    // Compared with the hop just made and not with the first URL, so a chain cannot drop from
    // https to http halfway.
    if (auto allowed = CheckRedirect(current.url, next.url); !allowed) {
      return base::Fail(base::Error::Wrap("GET " + url, allowed.error()));
    }
    current = std::move(next);
  }

  http::Response& r = reply.response;
  if (r.status >= 200 && r.status <= 299) return reply;
  // The error text is best effort: if reading it fails, the message goes out with the status and
  // an empty text.
  auto text = base::ReadUpTo(*r.body, kErrorBodyLimit);
  r.body->Close();
  std::string hint;
  if (settings_.token.empty() && r.status == 403) {
    hint = " (unauthenticated GitHub API requests are rate-limited; set GITHUB_TOKEN)";
  } else if (settings_.token.empty() && r.status == 404) {
    hint = " (set GITHUB_TOKEN if the repository is private)";
  }
  const std::string status_line = r.status_text.empty()
                                      ? std::to_string(r.status)
                                      : fmt::format("{} {}", r.status, r.status_text);
  return base::Fail(fmt::format("GET {}: {}{}: {}", url, status_line, hint,
                                base::TrimSpace(text ? *text : std::string())));
}

base::Result<std::string> GitHubFetcher::RepoEndpoint(const GitHubRef& ref,
                                                      std::string_view rest) const {
  if (!api_root_) return std::unexpected(api_root_.error());
  return *api_root_ + "/repos/" + http::PathEscape(ref.owner) + "/" + http::PathEscape(ref.repo) +
         "/" + std::string(rest);
}

base::Result<std::string> GitHubFetcher::CacheEntry(const GitHubRef& ref,
                                                    const std::string& sha) const {
  // The separator check keeps `name` a single path component. Names can coincide, as "a-b/c" and
  // "a/b-c" both start with "a-b-c-", but the escaped parent folders "a-b%2Fc" and "a%2Fb-c" keep
  // them apart.
  const std::string name = ref.owner + "-" + ref.repo + "-" + Short(sha);
  if (name.find_first_of("/\\") != std::string::npos) {
    return base::Fail(
        fmt::format("{}/{} is not a valid repository name: it contains a path "
                    "separator",
                    ref.owner, ref.repo));
  }
  return base::path::Join(
      {settings_.cache_dir, http::QueryEscape(ref.owner + "/" + ref.repo), sha, name});
}

// Unpacks into a scratch folder and renames the finished tree to `target`. FetchOne takes an
// existing target as complete, so extracting straight into it would let an interrupted run leave a
// partial tree that later runs accept.
base::Status GitHubFetcher::DownloadTarball(const base::Context& ctx, const GitHubRef& ref,
                                            const std::string& sha, const std::string& target) {
  KIV_ASSIGN_OR_RETURN(auto endpoint, RepoEndpoint(ref, "tarball/" + sha));
  auto reply = Request(ctx, endpoint, kAccept);
  if (!reply) return std::unexpected(reply.error());
  http::Body& body = *reply->response.body;
  // Closes the body on the early error returns too. It is declared after `reply`, so it runs while
  // the body it refers to still exists.
  struct CloseOnExit {
    http::Body& body;
    ~CloseOnExit() { body.Close(); }
  } close_body{body};

  // Created under the cache directory because rename cannot move a tree to another file system.
  KIV_ASSIGN_OR_RETURN(base::ScratchFolder extracting,
                       base::ScratchFolder::Create(settings_.cache_dir, "extract-", true));
  const std::string& scratch = extracting.path();
  StreamReader read = [&body](char* buf, size_t len) { return body.Read(buf, len); };
  if (auto s = ExtractTarGz(read, scratch, settings_.limits); !s) {
    return base::Fail(base::Error::Wrap(
        fmt::format("extracting {}/{}@{}", ref.owner, ref.repo, Short(sha)), s.error()));
  }

  // GitHub wraps a tarball's tree in one top folder.
  std::string tree = scratch;
  std::error_code ec;
  std::filesystem::directory_iterator it(scratch, ec);
  if (ec) return base::Fail(base::PathError("open", scratch, ec.value()));
  std::vector<std::filesystem::directory_entry> entries(it, {});
  // is_directory follows links, hence the separate symlink test. With more than one entry, or a
  // lone file, the scratch folder itself becomes the tree.
  if (entries.size() == 1 && entries[0].is_directory(ec) && !entries[0].is_symlink(ec)) {
    tree = entries[0].path().string();
  }
  KIV_RETURN_IF_ERROR(base::CreateDirectories(base::path::Dir(target), 0700));
  if (::rename(tree.c_str(), target.c_str()) != 0) {
    // Saved first, because the lstat in Exists can overwrite errno.
    const int code = errno;
    if (Exists(target)) return {};  // another run finished the same commit first
    return base::Fail(base::PathError("rename", tree, code));
  }
  return {};
}

}  // namespace kiv::apply::remote
