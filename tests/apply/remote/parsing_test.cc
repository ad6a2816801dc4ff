// The plain functions of remote sources: folder URLs, ref and path splits, commit SHAs, the API
// root setting, which redirects may be followed, and the commit reply.
#include <gtest/gtest.h>

#include "apply/remote/api_root.h"
#include "apply/remote/commit_reply.h"
#include "apply/remote/github_url.h"

namespace kiv::apply::remote {
namespace {

TEST(GitHubURLTest, AcceptedURLs) {
  using Segments = std::vector<std::string>;
  struct Case {
    std::string url, owner, repo;
    Segments segments;
  } cases[] = {
      {"https://github.com/o/r/tree/main/skills/pdf", "o", "r", {"main", "skills", "pdf"}},
      {"https://GitHub.COM/o/r/tree/main", "o", "r", {"main"}},
      {"https://www.github.com/o/r/blob/v1/x?tab=readme#top", "o", "r", {"v1", "x"}},
      {"https://github.com/o/r.git/", "o", "r", {}},
      {"https://github.com/o/r", "o", "r", {}},
      {"https://github.com/o/.git", "o", "", {}},
  };
  for (const Case& c : cases) {
    auto ref = ParseGitHubURL(c.url);
    // Stops the test here because the lines below read through ref, which holds no value after a
    // failure.
    ASSERT_TRUE(ref) << c.url << ": " << ref.error().message();
    EXPECT_EQ(ref->owner, c.owner) << c.url;
    EXPECT_EQ(ref->repo, c.repo) << c.url;
    EXPECT_EQ(ref->segments, c.segments) << c.url;
  }
}

// The host is compared together with its port, so even :443 is refused. A URL without a scheme has
// no host at all, which is why its message quotes an empty name.
TEST(GitHubURLTest, RefusedURLs) {
  struct Case {
    std::string url, error;
  } cases[] = {
      {"https://gitlab.com/o/r", "only github.com URLs are supported, got \"gitlab.com\""},
      {"https://github.com:443/o/r", "only github.com URLs are supported, got \"github.com:443\""},
      {"github.com/o/r", "only github.com URLs are supported, got \"\""},
      {"https://github.com/o",
       "expected a URL like https://github.com/owner/repo/tree/<ref>/<path>"},
      {"https://github.com/o/r/commits/main",
       "expected /tree/<ref>/<path> after the repository, got /commits/"},
      {"https://github.com/o/r/blob/", "missing a git ref after /blob/"},
      {"https://github.com/o/r/tree/main/a/../../b", "path segments may not contain \"..\""},
  };
  for (const Case& c : cases) {
    auto ref = ParseGitHubURL(c.url);
    ASSERT_FALSE(ref) << c.url;
    EXPECT_EQ(ref.error().message(), c.error) << c.url;
  }
  // "%zz" is no percent escape, since z is not a hex digit. Just the start of the message is
  // compared, so the wording of the parser's reason may change freely.
  auto bad = ParseGitHubURL("https://github.com/%zz");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("not a valid URL: parse "))
      << bad.error().message();
}

// A branch name may hold slashes, so the URL alone does not tell where the ref ends. SplitAt(n)
// joins the first n segments into the ref and the rest into the path, which lets a caller try one
// border after another.
TEST(GitHubURLTest, SplitsShorterRefsFirst) {
  // The "." shows that the two halves are treated differently: it is dropped from a path but kept
  // in a ref, where SplitAt(5) takes all five segments and leaves the path empty.
  GitHubRef ref{"o", "r", {"feature", "x", "skills", ".", "pdf"}};
  EXPECT_EQ(ref.SplitAt(1).ref, "feature");
  EXPECT_EQ(ref.SplitAt(1).path, "x/skills/pdf");
  EXPECT_EQ(ref.SplitAt(2).ref, "feature/x");
  EXPECT_EQ(ref.SplitAt(2).path, "skills/pdf");
  EXPECT_EQ(ref.SplitAt(5).ref, "feature/x/skills/./pdf");
  EXPECT_EQ(ref.SplitAt(5).path, "");
}

// A full SHA is exactly 40 lowercase hex digits. The refused ones have capitals, 39 digits, 41
// digits, and a leading g, in that order.
TEST(GitHubURLTest, FullCommitSHA) {
  EXPECT_TRUE(IsFullCommitSHA("0123456789abcdef0123456789abcdef01234567"));
  EXPECT_FALSE(IsFullCommitSHA("0123456789ABCDEF0123456789abcdef01234567"));
  EXPECT_FALSE(IsFullCommitSHA("0123456789abcdef0123456789abcdef0123456"));
  EXPECT_FALSE(IsFullCommitSHA("0123456789abcdef0123456789abcdef012345678"));
  EXPECT_FALSE(IsFullCommitSHA("g123456789abcdef0123456789abcdef01234567"));
}

TEST(ApiRootTest, PlainHttpOnlyForLoopback) {
  EXPECT_EQ(*CheckApiRoot("https://api.github.com"), "https://api.github.com");
  EXPECT_EQ(*CheckApiRoot("https://git.example.com/api/v3/"), "https://git.example.com/api/v3");
  EXPECT_EQ(*CheckApiRoot("http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(*CheckApiRoot("http://localhost:9/"), "http://localhost:9");
  EXPECT_EQ(*CheckApiRoot("http://[::1]:9"), "http://[::1]:9");
  // 127.0.0.1.example.com is a remote name that merely begins like a loopback address, so the
  // whole host must be compared and not a prefix. The ftp root fails on its scheme although its
  // host is loopback.
  struct Case {
    std::string root, error;
  } refused[] = {
      {"http://example.com",
       "QUORVELID_GITHUB_API_URL \"http://example.com\": plain http is allowed only for a "
       "loopback host"},
      {"http://127.0.0.1.example.com",
       "QUORVELID_GITHUB_API_URL \"http://127.0.0.1.example.com\": plain http is allowed only for "
       "a loopback host"},
      {"ftp://127.0.0.1",
       "QUORVELID_GITHUB_API_URL \"ftp://127.0.0.1\": expected an http or https URL"},
      {"api.github.com",
       "QUORVELID_GITHUB_API_URL \"api.github.com\": expected an http or https URL"},
  };
  for (const Case& c : refused) {
    auto r = CheckApiRoot(c.root);
    ASSERT_FALSE(r) << c.root;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(ApiRootTest, RedirectsNeverLeaveHttpsNorReachAPlainRemoteHost) {
  EXPECT_TRUE(CheckRedirect("https://api.github.com/x", "https://codeload.github.com/y"));
  EXPECT_TRUE(CheckRedirect("http://127.0.0.1:1/x", "http://localhost:2/y"));
  EXPECT_TRUE(CheckRedirect("http://127.0.0.1:1/x", "https://codeload.github.com/y"));
  // This target breaks both rules, being a downgrade and a plain remote host. The message shows
  // that the downgrade is reported first.
  auto down = CheckRedirect("https://api.github.com/x", "http://codeload.github.com/y");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(),
            "redirect to \"http://codeload.github.com/y\" refused: it leaves https for plain http");
  // The target is loopback, which plain http may normally reach, so the refusal comes from leaving
  // https alone.
  EXPECT_FALSE(CheckRedirect("https://api.github.com/x", "http://127.0.0.1/y"));
  // Starting from http there is no downgrade, which leaves the loopback rule to refuse the remote
  // host.
  auto plain = CheckRedirect("http://127.0.0.1:1/x", "http://example.com/y");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(),
            "redirect to \"http://example.com/y\" refused: plain http is allowed only for a "
            "loopback host");
}

// A missing or null "sha" succeeds with an empty string, so success alone does not mean that a SHA
// was found. Text after the first value is ignored, but that value must be complete: the cut
// object fails although its "sha" had already gone by.
TEST(CommitReplyTest, FirstValueOnly) {
  struct Case {
    std::string body;
    std::string sha;  // or the error
    bool ok;
  } cases[] = {
      {R"({"sha": "abc", "commit": {"x": [1, 2]}})", "abc", true},
      {" \n{\"sha\":\"abc\"} trailing garbage {", "abc", true},
      {R"({"other": 1})", "", true},
      {R"({"sha": null})", "", true},
      {R"({"sha": "abc", "commit": {"x")", "unexpected EOF", false},
      {"", "EOF", false},
      {"[1]", "json: cannot unmarshal array into a commit object", false},
      {R"({"sha": 7})", "json: cannot unmarshal number into the commit's \"sha\" of type string",
       false},
      {"{x}", "invalid character 'x' looking for beginning of object key string", false},
  };
  for (const Case& c : cases) {
    auto sha = DecodeCommitSHA(c.body);
    // Must be an ASSERT: the next line picks the value or the error by c.ok, and reading the one
    // that is not there would be invalid.
    ASSERT_EQ(sha.has_value(), c.ok) << c.body;
    EXPECT_EQ(c.ok ? *sha : sha.error().message(), c.sha) << c.body;
  }
}

}  // namespace
}  // namespace kiv::apply::remote
