// The fetcher against a code host served from this machine: resolution to a commit, the pin
// kept or upgraded, the disk cache that spares every request, the token kept to the API host
// across a redirect, and failures that send nothing or leave nothing behind.
#include "apply/remote/github_fetcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include <kiv/base/environment.h>
#include <kiv/http/loopback_server.h>

#include "fixtures.h"

namespace kiv::apply::remote {
namespace {

// Each is 40 characters long, the length of a full commit SHA, and their first 12 characters
// differ, which matters because folder names and messages use the short form.
const std::string kSha1 = "1111111111111111111111111111111111111111";
const std::string kSha2 = "2222222222222222222222222222222222222222";
// Stands for the commit whose archive cannot be extracted.
const std::string kBadSha = "3333333333333333333333333333333333333333";
const std::string kUrl = "https://github.com/o/r/tree/main/skills/pdf";

// One request as the server saw it. The host is a label chosen by the test, "api" or "download",
// not the Host header.
struct Seen {
  std::string host;
  std::string path;
  http::Headers headers;
};

// Runs one API server and keeps two folders apart: the cache, which only the fetcher writes to,
// and scratch space for building archives, so that a listing of the cache shows exactly what the
// fetcher left. Fetchers made in one test share that cache, so a new one finds the commits an
// earlier one stored. The mutex guards the list of requests and the branch head, which server
// handlers and the test both use.
class FetcherTest : public ::testing::Test {
 protected:
  // Serves `body` with `status` on GET `path` of `server`, recording each request.
  void Route(http::LoopbackServer& server, std::string host, const std::string& path, int status,
             std::function<std::string()> body, std::string location = "") {
    server.Handle("GET", path,
                  [this, host, status, body, location](const http::ServerRequest& req,
                                                       http::ServerReply& reply) {
                    {
                      // The lock is released before the body is built, because a body function may
                      // take the same mutex, as the one that reports the branch head does.
                      std::lock_guard lock(mu_);
                      seen_.push_back({host, req.path, req.headers});
                    }
                    reply.status = status;
                    if (!location.empty()) reply.headers.Set("Location", location);
                    reply.body = body();
                  });
  }
  void Route(const std::string& path, int status, std::string body) {
    Route(api_, "api", path, status, [body] { return body; });
  }
  // The file's content is the SHA itself, so reading it back shows which commit was extracted. For
  // the first SHA the path is "o-r-111111111111/skills/pdf/SKILL.md". The README gives tests a
  // path that exists but is not a folder.
  std::string Tree(const std::string& sha, std::string_view extra = "") {
    const std::string top = "o-r-" + sha.substr(0, 12) + "/";
    return BuildTarGz(scratch_, "add(\"file\", \"" + top + "skills/pdf/SKILL.md\", b\"" + sha +
                                    "\")\nadd(\"file\", \"" + top + "README\", b\"r\")\n" +
                                    std::string(extra));
  }
  // A failed assertion here ends only this helper, though the test is still marked as failed.
  void Start() { ASSERT_TRUE(api_.Start()); }

  // Each call gives a new fetcher with nothing in memory from earlier ones. An empty root means
  // the test's own API server.
  std::unique_ptr<GitHubFetcher> Fetcher(std::string token = "tok", bool upgrade = false,
                                         std::string root = "") {
    GitHubFetcherSettings s;
    s.cache_dir = cache_.path();
    s.token = std::move(token);
    s.api_root = root.empty() ? api_.url() : root;
    s.upgrade = upgrade;
    return std::make_unique<GitHubFetcher>(std::move(s));
  }
  // Empties the list as it reads it, so each check covers only the requests made since the
  // previous one.
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Seen& s : seen_) out.push_back(s.host + " " + s.path);
    seen_.clear();
    return out;
  }
  // Empties the list in the same way but keeps the headers.
  std::vector<Seen> TakeSeen() {
    std::lock_guard lock(mu_);
    return std::exchange(seen_, {});
  }
  // Owner and repository become one folder name with the slash encoded, then comes the full SHA,
  // then the top folder that the archive itself carries.
  std::string CommitFolder(const std::string& sha) {
    return cache_ / ("o%2Fr/" + sha + "/o-r-" + sha.substr(0, 12));
  }

  base::Context ctx_ = base::Context::Background();
  ScratchDir cache_, scratch_;
  http::LoopbackServer api_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Guarded by the mutex, since a handler reads it while serving.
  std::string head_ = kSha1;  // what the branch "main" points at
};

TEST_F(FetcherTest, ResolvesOnceKeepsThePinAndUpgradesOnlyWhenAsked) {
  // The head is read on every request, so changing it later moves the branch without a new route.
  Route(api_, "api", "/repos/o/r/commits/main", 200, [this] {
    std::lock_guard lock(mu_);
    return "{\"sha\": \"" + head_ + "\", \"commit\": {}}";
  });
  Route("/repos/o/r/tarball/" + kSha1, 200, Tree(kSha1));
  Route("/repos/o/r/tarball/" + kSha2, 200, Tree(kSha2));
  Start();

  auto fetcher = Fetcher();
  auto got = fetcher->Fetch(ctx_, kUrl, {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->root, CommitFolder(kSha1));
  EXPECT_EQ(got->dir, CommitFolder(kSha1) + "/skills/pdf");
  EXPECT_EQ(got->pin, (URLPin{kSha1, "skills/pdf"}));
  EXPECT_EQ(ReadAll(got->dir + "/SKILL.md"), kSha1);
  std::vector<Seen> seen = TakeSeen();
  // Exactly two requests: the branch is resolved to a commit, then that commit is downloaded.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/repos/o/r/commits/main");
  EXPECT_EQ(seen[1].path, "/repos/o/r/tarball/" + kSha1);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.headers.Get("Accept"), "application/vnd.github+json");
    EXPECT_EQ(s.headers.Get("X-Github-Api-Version"), "2022-11-28");
    EXPECT_EQ(s.headers.Get("Authorization"), "Bearer tok");
    // Nothing of the platform's: the fetcher sends only its own headers.
    std::set<std::string> names;
    for (const auto& [name, value] : s.headers.fields())
      names.insert(http::CanonicalHeaderKey(name));
    // Comparing the whole set, not single headers, makes an unexpected extra header fail the test.
    // Names are put in canonical form first so that their case does not matter.
    EXPECT_EQ(names, (std::set<std::string>{"Accept", "Accept-Encoding", "Authorization", "Host",
                                            "X-Github-Api-Version"}));
  }
  EXPECT_EQ(Listing(cache_.path()), std::vector<std::string>{"o%2Fr"});  // no scratch left

  // Unpinned, the same URL asks for its ref again but downloads nothing; a later run pinned to
  // the commit on disk sends no request at all.
  ASSERT_TRUE(fetcher->Fetch(ctx_, kUrl, {}));
  EXPECT_EQ(Paths(), std::vector<std::string>{"api /repos/o/r/commits/main"});
  // A new fetcher is used, so the result can come only from the pin and the disk.
  auto pinned = Fetcher()->Fetch(ctx_, kUrl, got->pin);
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(pinned->dir, got->dir);
  EXPECT_EQ(Paths(), std::vector<std::string>{});

  // The branch moves on: the pin holds until an upgrade.
  {
    std::lock_guard lock(mu_);
    head_ = kSha2;
  }
  ASSERT_EQ(Fetcher()->Fetch(ctx_, kUrl, got->pin)->pin.revision, kSha1);
  // The same pin is passed in, but with upgrade set the branch is asked for again and its new
  // commit wins.
  auto upgraded = Fetcher("tok", /*upgrade=*/true)->Fetch(ctx_, kUrl, got->pin);
  ASSERT_TRUE(upgraded) << upgraded.error().message();
  EXPECT_EQ(upgraded->pin, (URLPin{kSha2, "skills/pdf"}));
  EXPECT_EQ(ReadAll(upgraded->dir + "/SKILL.md"), kSha2);
  // The pinned fetch just before the upgrade is covered by this list too, and added nothing to it.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"api /repos/o/r/commits/main",
                                               "api /repos/o/r/tarball/" + kSha2}));
}

TEST_F(FetcherTest, RefsResolveShortestFirstAndTheFirstErrorIsShown) {
  // The URL below can be split as ref "feature" with path "x/skills" or as ref "feature/x" with
  // path "skills". The shorter ref has no route and fails, so the second split is used.
  Route("/repos/o/r/commits/feature/x", 200, "{\"sha\": \"" + kSha1 + "\"}");
  Route("/repos/o/r/commits/HEAD", 200, "{\"sha\": \"" + kSha1 + "\"}");
  Route("/repos/o/r/tarball/" + kSha1, 200, Tree(kSha1));
  Start();

  auto slash = Fetcher()->Fetch(ctx_, "https://github.com/o/r/tree/feature/x/skills", {});
  ASSERT_TRUE(slash) << slash.error().message();
  EXPECT_EQ(slash->pin, (URLPin{kSha1, "skills"}));
  // (commits/feature has no route: the server's 404 is not recorded)
  EXPECT_EQ(Paths(), (std::vector<std::string>{"api /repos/o/r/commits/feature/x",
                                               "api /repos/o/r/tarball/" + kSha1}));

  // With no ref in the URL the fetcher asks for HEAD, and the ".git" ending is not part of the
  // repository name. The empty subpath makes the commit folder itself the result.
  auto whole = Fetcher()->Fetch(ctx_, "https://github.com/o/r.git", {});
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->pin, (URLPin{kSha1, ""}));
  EXPECT_EQ(whole->dir, CommitFolder(kSha1));

  // A full SHA in the URL is taken as it is.
  auto by_sha = Fetcher()->Fetch(ctx_, "https://github.com/o/r/tree/" + kSha1 + "/skills/pdf", {});
  ASSERT_TRUE(by_sha) << by_sha.error().message();
  // The one request belongs to the fetch of the whole repository. The fetch by SHA had nothing to
  // resolve, and the commit was already on disk from the first fetch.
  EXPECT_EQ(Paths(), std::vector<std::string>{"api /repos/o/r/commits/HEAD"});

  // Both "nope" and "nope/a" can be tried as the ref, and the message names the first. The hint
  // about a token appears only when none was given.
  const std::string url = "https://github.com/o/r/tree/nope/a";
  const std::string error = url + ": GET " + api_.url() + "/repos/o/r/commits/nope: 404 Not Found";
  auto anonymous = Fetcher("")->Fetch(ctx_, url, {});
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().message(),
            error + " (set GITHUB_TOKEN if the repository is private): 404 page not found");
  auto with_token = Fetcher("tok")->Fetch(ctx_, url, {});
  ASSERT_FALSE(with_token);
  EXPECT_EQ(with_token.error().message(), error + ": 404 page not found");
}

TEST_F(FetcherTest, TheTokenStaysWithTheApiHostAcrossARedirect) {
  http::LoopbackServer download;
  Route(download, "download", "/dl", 200, [this] { return Tree(kSha1); });
  // This server has to be running before the next route is made, because its port goes into the
  // redirect's Location.
  ASSERT_TRUE(download.Start());
  Route(
      api_, "api", "/repos/o/r/tarball/" + kSha1, 302, [] { return std::string(); },
      "http://localhost:" + std::to_string(download.port()) + "/dl");
  Start();

  // The pin names a commit that is not yet in the cache, so no branch is looked up and the first
  // request is the download.
  auto got = Fetcher()->Fetch(ctx_, kUrl, {kSha1, "skills/pdf"});
  ASSERT_TRUE(got) << got.error().message();
  std::vector<Seen> seen = TakeSeen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host, "api");
  EXPECT_EQ(seen[0].headers.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[1].host, "download");
  // Only the credential is dropped at the redirect; the Accept header still goes along.
  EXPECT_FALSE(seen[1].headers.Has("Authorization"));
  EXPECT_EQ(seen[1].headers.Get("Accept"), "application/vnd.github+json");
}

TEST_F(FetcherTest, FailuresSendNothingNeededAndLeaveNothingBehind) {
  // A good entry comes before the bad one, so the archive is not refused on its first entry.
  Route("/repos/o/r/tarball/" + kBadSha, 200,
        BuildTarGz(scratch_, "add(\"file\", \"top/ok\", b\"1\")\nadd(\"file\", \"../evil\")"));
  Route("/repos/o/r/tarball/" + kSha1, 200, Tree(kSha1));
  Route(
      api_, "api", "/repos/o/r/tarball/" + kSha2, 302, [] { return std::string(); },
      "http://example.com/dl");
  // The text stops inside the SHA's string, so this is a reply cut short and not one with a wrong
  // value.
  Route("/repos/o/r/commits/cut", 200, "{\"sha\": \"" + kSha1.substr(0, 10));
  Route("/repos/o/r/commits/none", 200, "{}");
  Route("/repos/o/r/commits/short", 200, "{\"sha\": \"abc123\"}");
  // The blanks and line breaks around the body are there to be trimmed; the message ends in plain
  // "overloaded".
  Route("/repos/o/r/commits/busy", 503, "  \n overloaded \n");
  Start();
  const std::string base = "https://github.com/o/r";
  // The cases share one cache and depend on their order. The "skills/none" case downloads the
  // first commit, so the README case after it finds that commit on disk and expects no request.
  // Cases with an empty request list before it must fail on the pin alone, before anything is
  // sent.
  struct Case {
    std::string url;
    URLPin pin;
    std::string error;  // after "<url>: "
    std::vector<std::string> requests;
  } cases[] = {
      {kUrl, {kSha1, "../x"}, "subpath \"../x\" escapes the repository", {}},
      {kUrl, {kSha1, "/etc"}, "subpath \"/etc\" escapes the repository", {}},
      {kUrl,
       {"ABCDEF0123456789abcdef0123456789abcdef01", ""},
       "\"ABCDEF0123456789abcdef0123456789abcdef01\" is not a full commit SHA",
       {}},
      {kUrl,
       {kBadSha, ""},
       "extracting o/r@333333333333: archive entry \"../evil\" escapes the extraction directory",
       {"api /repos/o/r/tarball/" + kBadSha}},
      {kUrl,
       {kSha2, ""},
       "GET " + api_.url() + "/repos/o/r/tarball/" + kSha2 +
           ": redirect to \"http://example.com/dl\" refused: plain http is allowed only for a "
           "loopback host",
       {"api /repos/o/r/tarball/" + kSha2}},
      {kUrl,
       {kSha1, "skills/none"},
       "no directory \"skills/none\" at commit 111111111111",
       {"api /repos/o/r/tarball/" + kSha1}},
      {kUrl, {kSha1, "README"}, "no directory \"README\" at commit 111111111111", {}},
      {base + "/tree/cut",
       {},
       "decoding commit for o/r@cut: unexpected EOF",
       {"api /repos/o/r/commits/cut"}},
      {base + "/tree/none", {}, "no commit found for o/r@none", {"api /repos/o/r/commits/none"}},
      {base + "/tree/short",
       {},
       "\"abc123\" is not a full commit SHA",
       {"api /repos/o/r/commits/short"}},
      {base + "/tree/busy",
       {},
       "GET " + api_.url() + "/repos/o/r/commits/busy: 503 Service Unavailable: overloaded",
       {"api /repos/o/r/commits/busy"}},
      {"https://github.com/o\\x/r/tree/" + kSha1,
       {},
       "o\\x/r is not a valid repository name: it contains a path separator",
       {}},
  };
  for (const Case& c : cases) {
    // No token is set, yet the 503 message carries no hint about one, unlike the 404 in the test
    // on refs.
    auto got = Fetcher("")->Fetch(ctx_, c.url, c.pin);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.url + ": " + c.error);
    EXPECT_EQ(Paths(), c.requests) << c.error;
  }
  // The archive that failed left neither a commit folder nor scratch space.
  EXPECT_EQ(Listing(cache_.path()), std::vector<std::string>{"o%2Fr"});
  // Only the first commit is kept, since its archive was sound and just the requested subpath was
  // missing. The refused redirect left no folder either.
  EXPECT_EQ(Listing(cache_ / "o%2Fr"), std::vector<std::string>{kSha1});

  // The rule on plain http holds for the configured API root as well as for redirects, and this
  // error names the setting to correct.
  auto refused = Fetcher("tok", false, "http://example.com")->Fetch(ctx_, kUrl, {kSha2, ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            kUrl +
                ": QUORVELID_GITHUB_API_URL \"http://example.com\": plain http is allowed only "
                "for a loopback host");
}

TEST(GitHubTokenTest, GitHubTokenFirstThenGhToken) {
  // An empty first variable counts as unset and falls through to the second. With neither set the
  // token is empty, which is not an error.
  struct Case {
    const char* github;
    const char* gh;
    std::string token;
  } cases[] = {{"a", "b", "a"}, {"", "b", "b"}, {nullptr, "b", "b"}, {nullptr, nullptr, ""}};
  for (const Case& c : cases) {
    base::Environment env;
    // A null pointer leaves the variable out altogether, so the cases tell a missing variable from
    // an empty one.
    if (c.github) env.Set("GITHUB_TOKEN", c.github);
    if (c.gh) env.Set("GH_TOKEN", c.gh);
    EXPECT_EQ(GitHubTokenFromEnv(env), c.token);
  }
  EXPECT_EQ(ApiRootSetting(base::Environment()), "https://api.github.com");
  EXPECT_EQ(ApiRootSetting({{"QUORVELID_GITHUB_API_URL", "http://127.0.0.1:9"}}),
            "http://127.0.0.1:9");
}

}  // namespace
}  // namespace kiv::apply::remote
