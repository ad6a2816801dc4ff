/*
 * Turns the web address of a repository folder into an owner, a repository and the raw words that
 * follow "tree" or "blob". A branch name may itself contain slashes, so the parser does not decide
 * where the ref ends. SplitAt gives one reading for each length a caller tries.
 */
#include "apply/remote/github_url.h"

#include <fmt/format.h>

#include <kiv/base/ascii.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>
#include <kiv/http/headers.h>
#include <kiv/http/url.h>

namespace kiv::apply::remote {
namespace {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece, so
// an empty URL path fails the check for two parts.
std::vector<std::string> SplitSlash(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinSlash(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

}  // namespace

// With the segments feature, x, docs, n = 1 reads as ref "feature" and path "x/docs", n = 2 as ref
// "feature/x" and path "docs". A larger n is cut to the segment count, which leaves the path
// empty.
GitHubRef::Split GitHubRef::SplitAt(size_t n) const {
  if (n > segments.size()) n = segments.size();
  Split s;
  s.ref = JoinSlash(segments, 0, n);
  if (n < segments.size()) s.path = base::path::Clean(JoinSlash(segments, n, segments.size()));
  return s;
}

base::Result<GitHubRef> ParseGitHubURL(std::string_view text) {
  auto url = http::Url::Parse(text);
  if (!url) return base::Fail(base::Error::Wrap("not a valid URL", url.error()));
  const std::string www = "www." + std::string(kGitHubWebHost);
  if (!base::EqualFold(url->host, kGitHubWebHost) && !base::EqualFold(url->host, www)) {
    return base::Fail(
        fmt::format("only {} URLs are supported, got {}", kGitHubWebHost, base::Quote(url->host)));
  }
  std::string_view path = url->path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> parts = SplitSlash(path);
  if (parts.size() < 2) {
    return base::Fail(
        fmt::format("expected a URL like https://{}/owner/repo/tree/<ref>/<path>", kGitHubWebHost));
  }
  GitHubRef ref;
  ref.owner = parts[0];
  ref.repo = parts[1];
  if (ref.repo.size() > 3 && ref.repo.ends_with(".git")) ref.repo.resize(ref.repo.size() - 4);
  if (parts.size() == 2) return ref;
  if (parts[2] != "tree" && parts[2] != "blob") {
    return base::Fail(
        fmt::format("expected /tree/<ref>/<path> after the repository, got /{}/", parts[2]));
  }
  if (parts.size() < 4) return base::Fail(fmt::format("missing a git ref after /{}/", parts[2]));
  // SplitAt cleans the path, which would fold "a/../b" into "b" without a word, so ".." is refused
  // while it can still be seen.
  for (size_t i = 3; i < parts.size(); ++i) {
    if (parts[i] == "..") return base::Fail("path segments may not contain \"..\"");
  }
  ref.segments.assign(parts.begin() + 3, parts.end());
  return ref;
}

bool IsFullCommitSHA(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kiv::apply::remote
