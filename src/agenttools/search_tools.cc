/*
 * Runs the glob and grep tools over a folder that is first resolved against the permitted ones.
 * ExecGlob walks the tree, matches each relative path segment by segment and returns the newest
 * matches. ExecGrep looks for an rg program on PATH that lies outside the folders the file tools
 * can reach and runs it as a child; when there is none, it walks the tree itself and matches lines
 * with RE2. Both ways cap the output and answer "no matches" for an empty result, while bad input
 * and failures come back as refusals.
 */
#include "kiv/agenttools/search_tools.h"

#include <fcntl.h>
#include <poll.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include <kiv/agenttools/file_tools.h>
#include <kiv/agenttools/paths.h>
#include <kiv/agenttools/process.h>
#include <kiv/agenttools/tool_context.h>
#include <kiv/agenttools/toolset_definitions.h>
#include <kiv/agenttools/walk.h>
#include <kiv/base/ascii.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/path_predicates.h>
#include <kiv/base/quote.h>
#include <kiv/json/utf8.h>

namespace kiv::agenttools {
namespace {

// Empty pieces are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t slash = s.find(sep, start);
    if (slash == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
}

// Takes one decoded character off the front of the view, so that "?" and classes count characters
// and not bytes.
char32_t NextRune(std::string_view& s) {
  json::DecodedRune r = json::DecodeRune(s);
  s.remove_prefix(r.width);
  return r.rune;
}

// One possibly escaped character of a class; none when the class is malformed there.
std::optional<char32_t> ClassChar(std::string_view& p) {
  // A bare "-" or "]" cannot be a member of a class; it has to be escaped.
  if (p.empty() || p[0] == '-' || p[0] == ']') return std::nullopt;
  if (p[0] == '\\') {
    p.remove_prefix(1);
    if (p.empty()) return std::nullopt;
  }
  return NextRune(p);
}

// Whether a bracketed class at the start of `p` (after its "[") matches `c`; advances `p` past
// the "]". None when malformed.
std::optional<bool> MatchClass(std::string_view& p, char32_t c) {
  bool negated = false;
  if (!p.empty() && p[0] == '^') {
    negated = true;
    p.remove_prefix(1);
  }
  bool matched = false;
  int ranges = 0;
  for (;;) {
    if (p.empty()) return std::nullopt;
    // A "]" closes the class only after at least one member. In "[]" it falls through to
    // ClassChar, which refuses it, so the pattern is malformed.
    if (p[0] == ']' && ranges > 0) {
      p.remove_prefix(1);
      break;
    }
    std::optional<char32_t> lo = ClassChar(p);
    if (!lo) return std::nullopt;
    // A single character is a range of one: "a" is a to a, while "a-f" replaces the upper end
    // below.
    char32_t hi = *lo;
    if (!p.empty() && p[0] == '-') {
      p.remove_prefix(1);
      std::optional<char32_t> h = ClassChar(p);
      if (!h) return std::nullopt;
      hi = *h;
    }
    // The loop goes on after a match, because `p` must still reach the "]" and a malformed rest
    // must still be noticed.
    if (*lo <= c && c <= hi) matched = true;
    ++ranges;
  }
  return matched != negated;
}

// Single-segment wildcard match; a malformed pattern matches nothing.
bool MatchSegment(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    char c = p[0];
    if (c == '*') {
      while (!p.empty() && p[0] == '*') p.remove_prefix(1);
      // A trailing star takes all that is left, so no suffix needs to be tried.
      if (p.empty()) return true;
      // Tries the rest of the pattern on each suffix of `s`, the empty one included. For "*.cc"
      // and "a.cc", ".cc" fails on "a.cc", then matches once "a" is dropped.
      for (std::string_view rest = s;; NextRune(rest)) {
        if (MatchSegment(p, rest)) return true;
        if (rest.empty()) return false;
      }
    }
    if (s.empty()) return false;
    if (c == '?') {
      p.remove_prefix(1);
      NextRune(s);
    } else if (c == '[') {
      p.remove_prefix(1);
      std::optional<bool> m = MatchClass(p, NextRune(s));
      if (!m || !*m) return false;
    } else {
      if (c == '\\') {
        p.remove_prefix(1);
        if (p.empty()) return false;
      }
      std::string_view pc = p, sc = s;
      if (NextRune(pc) != NextRune(sc)) return false;
      p = pc;
      s = sc;
    }
  }
  // The pattern is used up, so the match holds only if the text is too: "a" does not match "ab".
  return s.empty();
}

// Matches pattern segments from `pi` on against path segments from `si` on. The memo keeps each
// pair's answer, as several "**" would otherwise reach the same pairs again and again; it is valid
// for one pattern and one path only.
bool MatchGlobSegmentsMemo(const std::vector<std::string_view>& pat, size_t pi,
                           const std::vector<std::string_view>& path, size_t si,
                           std::map<std::pair<size_t, size_t>, bool>& memo) {
  const std::pair<size_t, size_t> key{pat.size() - pi, path.size() - si};
  if (auto it = memo.find(key); it != memo.end()) return it->second;
  bool result;
  if (pi == pat.size()) {
    result = si == path.size();
  } else if (pat[pi] == "**") {
    size_t next = pi;
    while (next < pat.size() && pat[next] == "**") ++next;
    result = next == pat.size();
    for (size_t drop = si; !result && drop <= path.size(); ++drop) {
      result = MatchGlobSegmentsMemo(pat, next, path, drop, memo);
    }
  } else {
    result = si < path.size() && MatchSegment(pat[pi], path[si]) &&
             MatchGlobSegmentsMemo(pat, pi + 1, path, si + 1, memo);
  }
  memo[key] = result;
  return result;
}

// A match with its modification time in nanoseconds, kept only to sort by.
struct GlobEntry {
  std::string path;
  int64_t mtime = 0;
};

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Only a whole ".." segment counts, so "a..b" passes.
bool HasDotDotSegment(std::string_view pattern) {
  for (std::string_view seg : Split(pattern, '/')) {
    if (seg == "..") return true;
  }
  return false;
}

// Errs towards true, which makes OutsidePermittedRoots refuse the program: the folded comparison
// also catches a path that differs from the folder only by what folding removes. `candidate` must
// already be canonical.
bool Contains(const std::string& folder, const std::string& candidate) {
  auto canonical = Canonicalize(AbsOrSelf(folder));
  if (!canonical) return true;  // a folder that cannot be resolved may hold anything
  return LiesIn(candidate, *canonical) || LiesIn(base::Fold(candidate), base::Fold(*canonical));
}

// stat follows links, so the target must be a regular file; an execute bit alone is not enough, as
// access must also grant it to this process.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindRipgrep(const AgentToolContext& env) {
  std::string path = env.run_env.Value("PATH");
  for (std::string_view dir : Split(path, ':')) {
    // An empty or relative PATH entry would depend on the current folder, so it is passed over.
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = base::path::Join({dir, "rg"});
    if (!IsExecutableFile(candidate)) continue;
    auto [canonical, allowed] = OutsidePermittedRoots(env, candidate);
    // A candidate inside a permitted folder is skipped, not fatal: a later PATH entry may still
    // supply the program.
    if (!allowed) continue;
    std::string ext = base::AsciiLower(base::path::Ext(canonical));
    if (ext == ".bat" || ext == ".cmd") continue;
    // The resolved path is returned, so the program started is the one just checked and not the
    // link that led to it.
    return canonical;
  }
  return std::nullopt;
}

// Runs the program with both output streams on pipes, reads them to their end, then reaps the
// child and judges its exit status. A failure before the start closes the descriptors opened so
// far.
TextResult RunRipgrep(const base::Context& ctx, const AgentToolContext& env,
                      const std::string& program, const std::string& pattern,
                      const std::string& search_path) {
  int out[2], err[2];
  if (auto made = MakePipe(out); !made)
    return Refuse("grep: rg failed: " + made.error().message() + ": ");
  if (auto made = MakePipe(err); !made) {
    ::close(out[0]);
    ::close(out[1]);
    return Refuse("grep: rg failed: " + made.error().message() + ": ");
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ChildLaunch launch;
  launch.program = program;
  // "-e" keeps a pattern that begins with "-" from being read as an option, and "--" does the same
  // for the path. The size limit equals kGrepMaxFileBytes, so both ways of searching pass over the
  // same large files.
  launch.argv = {"rg",      "--no-config", "-n",    "--no-heading", "--max-filesize",
                 "8388608", "-e",          pattern, "--",           search_path};
  launch.env = ScrubbedEnviron(env.run_env);
  launch.fds = {{out[1], 1}, {err[1], 2}};
  if (devnull >= 0) launch.fds.push_back({devnull, 0});
  // The write ends are closed here straight after the start, whether it worked or not; while this
  // process held them, the reads below would never see the end of the streams.
  auto pid = Spawn(launch);
  ::close(out[1]);
  ::close(err[1]);
  if (devnull >= 0) ::close(devnull);
  if (!pid) {
    ::close(out[0]);
    ::close(err[0]);
    return Refuse("grep: rg failed: " + pid.error().message() + ": ");
  }
  // Bound to the call: a cancelled call kills the search.
  pid_t child = *pid;
  auto on_done = ctx.OnDone([child] { ::kill(child, SIGKILL); });
  CappedBuffer stdout_buf(kGrepMaxOutput), stderr_buf(kGrepMaxErrorOutput);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_count = 2;
  char buf[32768];
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that pipe is full. Reading goes on after a buffer reaches its cap, so the child
  // can still finish.
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the finished stream drops out while the other
        // goes on.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      (i == 0 ? stdout_buf : stderr_buf).Write(std::string_view(buf, static_cast<size_t>(got)));
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // Wait without reaping, so that the cancel callback can never hit a reused process id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  // The callback goes before waitpid, which frees the process id.
  on_done.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // rg exits with 1 when it found nothing, which is an answer and not a failure. A child killed by
  // a signal is caught by the next test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return TextResult{"no matches", false};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Refuse("grep: rg failed: " + ExitText(status) + ": " + stderr_buf.String());
  }
  std::string text = stdout_buf.String();
  if (stdout_buf.truncated()) text += "\n[output truncated]";
  return TextResult{std::move(text), false};
}

// "no matches", unless the walk was cut at its cap: nothing found so far says nothing of the rest.
TextResult NoMatches(bool capped, int cap, std::string_view counted) {
  if (!capped) return TextResult{"no matches", false};
  std::string number = std::to_string(cap);
  // Puts in thousands separators from the right: in "50000", i is 5 and the comma goes in at 2,
  // giving "50,000"; i is then 2 and the loop ends.
  for (size_t i = number.size(); i > 3; i -= 3) number.insert(i - 3, ",");
  return TextResult{"no matches in the first " + number + " " + std::string(counted) +
                        "; the search stopped there: narrow the path or the pattern",
                    false};
}

// Searches without rg: walks the tree, skips what it cannot or should not read, and returns hits
// as path:line number:text. One unreadable file does not end the search.
TextResult RunWalkGrep(const std::string& pattern, const std::string& search_path) {
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) return Refuse("grep: invalid regex: " + re.error());
  std::vector<std::string> lines;
  // Signed, so that the hit which overruns it can take it below zero. Each hit costs its length
  // and one byte for the newline: "a.cc:3:foo" costs 11.
  int64_t budget = static_cast<int64_t>(kGrepMaxOutput);
  int files = 0;
  bool capped = false;
  WalkTree(search_path, [&](const WalkEntry& e) {
    if (S_ISLNK(e.st.st_mode)) return WalkStep::kContinue;
    if (S_ISDIR(e.st.st_mode)) {
      return (e.name == ".git" || e.name == "node_modules") ? WalkStep::kSkipDir
                                                            : WalkStep::kContinue;
    }
    if (!S_ISREG(e.st.st_mode)) return WalkStep::kContinue;
    // Regular files are counted before the size and content tests, so skipped ones use up the cap
    // too; file 50,001 stops the walk.
    if (++files > kGrepMaxFiles) {
      capped = true;
      return WalkStep::kStop;
    }
    if (e.st.st_size > kGrepMaxFileBytes) return WalkStep::kContinue;
    // O_NOFOLLOW makes the open fail if the file has been replaced by a link since the walk saw
    // it.
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return WalkStep::kContinue;
    // The read has its own limit, as the file may have grown since its size was taken.
    auto read = ReadAtMost(fd, e.st.st_size, kGrepMaxFileBytes, e.path);
    ::close(fd);
    if (!read || read->over_limit) return WalkStep::kContinue;
    const std::string& text = read->data;
    // A zero byte among the first 512 marks the file as binary.
    if (std::string_view(text).substr(0, 512).find('\0') != std::string_view::npos) {
      return WalkStep::kContinue;
    }
    // When the search path is itself a file, there is no relative part to join.
    const std::string shown = e.is_root ? search_path : base::path::Join({search_path, e.rel});
    size_t start = 0;
    for (int64_t number = 1;; ++number) {
      size_t nl = text.find('\n', start);
      std::string_view line = std::string_view(text).substr(
          start, nl == std::string::npos ? std::string::npos : nl - start);
      if (RE2::PartialMatch(line, re)) {
        std::string hit = shown + ":" + std::to_string(number) + ":" + std::string(line);
        budget -= static_cast<int64_t>(hit.size()) + 1;
        if (budget < 0) {
          // The hit that does not fit is dropped whole and this marker takes its place, so `lines`
          // is not empty even if the very first hit was too long.
          lines.push_back("[output truncated]");
          return WalkStep::kStop;
        }
        lines.push_back(std::move(hit));
      }
      // Tested after the match, so a last line without a newline is searched too.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return WalkStep::kContinue;
  });
  if (lines.empty()) return NoMatches(capped, kGrepMaxFiles, "files");
  return TextResult{JoinLines(lines), false};
}

}  // namespace

// Keeps the first bytes and drops the rest. With a cap of 10 and 8 bytes held, a write of 5 adds 2
// and sets the flag; a write of 2 fills the buffer without setting it.
void CappedBuffer::Write(std::string_view data) {
  const size_t room = cap_ > buf_.size() ? cap_ - buf_.size() : 0;
  if (room > 0 && room >= data.size()) {
    buf_.append(data);
    return;
  }
  if (room > 0) buf_.append(data.substr(0, room));
  truncated_ = true;
}

bool GlobMatch(std::string_view pattern, std::string_view path) {
  std::vector<std::string_view> pat = Split(pattern, '/'), segs = Split(path, '/');
  std::map<std::pair<size_t, size_t>, bool> memo;
  return MatchGlobSegmentsMemo(pat, 0, segs, 0, memo);
}

std::pair<std::string, bool> OutsidePermittedRoots(const AgentToolContext& env,
                                                   const std::string& candidate) {
  auto canonical = Canonicalize(candidate);
  // A path that cannot be resolved cannot be judged, so it is refused with an empty path.
  if (!canonical) return {"", false};
  if (Contains(env.workdir, *canonical)) return {*canonical, false};
  for (const std::string& root : env.allowed_roots) {
    // An empty root is skipped, since AbsOrSelf would turn it into the current folder.
    if (!root.empty() && Contains(root, *canonical)) return {*canonical, false};
  }
  return {*canonical, true};
}

TextResult ExecGlob(const base::Context&, std::string_view raw, const AgentToolContext& env) {
  auto in = ParseInput(kGlobTool, raw);
  if (!in) return Refuse(in.error().message());
  const std::string& pattern = in->pattern;
  const std::string& path = in->path;
  // Absolute patterns and ".." segments are refused before the walk: matching is done on paths
  // relative to the root, which have neither.
  if (pattern.starts_with('/')) {
    return Refuse(
        "glob: absolute pattern not permitted; pass a relative pattern (and optionally path)");
  }
  if (HasDotDotSegment(pattern)) {
    return Refuse("glob: pattern " + base::Quote(pattern) + " must not contain a " +
                  base::Quote("..") + " segment");
  }
  auto root = ResolvePath(env, path.empty() ? "." : path);
  if (!root) return Refuse("glob: " + root.error().message());
  std::vector<GlobEntry> entries;
  int seen = 0;
  bool capped = false;
  WalkTree(*root, [&](const WalkEntry& e) {
    // The root is neither matched nor counted; folders below it are both.
    if (e.is_root) return WalkStep::kContinue;
    if (++seen > kGlobMaxEntries) {
      capped = true;
      return WalkStep::kStop;
    }
    if (GlobMatch(pattern, e.rel)) {
      // Seconds and nanoseconds are joined into one number to compare: 2 s and 5 ns give
      // 2,000,000,005.
      entries.push_back({e.path, static_cast<int64_t>(e.st.st_mtim.tv_sec) * 1'000'000'000 +
                                     e.st.st_mtim.tv_nsec});
    }
    return WalkStep::kContinue;
  });
  if (entries.empty()) return NoMatches(capped, kGlobMaxEntries, "entries");
  // Newest first, with equal times left in walk order. Sorting must come before the cut below, so
  // that the 200 kept are the newest.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const GlobEntry& a, const GlobEntry& b) { return a.mtime > b.mtime; });
  if (entries.size() > kGlobMaxResults) entries.resize(kGlobMaxResults);
  std::vector<std::string> paths;
  for (GlobEntry& e : entries) paths.push_back(std::move(e.path));
  return TextResult{JoinLines(paths), false};
}

TextResult ExecGrep(const base::Context& ctx, std::string_view raw, const AgentToolContext& env) {
  auto in = ParseInput(kGrepTool, raw);
  if (!in) return Refuse(in.error().message());
  const std::string& pattern = in->pattern;
  const std::string& path = in->path;
  // Unlike glob, this also accepts the saved shell-output folders of this context.
  auto search = ResolveReadablePath(env, path.empty() ? "." : path);
  if (!search) return Refuse("grep: " + search.error().message());
  // The walk is used only when no program is found; a failed rg run is reported and not tried
  // again that way.
  if (auto rg = FindRipgrep(env)) return RunRipgrep(ctx, env, *rg, pattern, *search);
  return RunWalkGrep(pattern, *search);
}

}  // namespace kiv::agenttools
