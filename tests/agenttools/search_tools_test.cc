// The glob and grep tools: patterns, order, limits, refusals and the choice of search program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <kiv/agenttools/search_tools.h>

#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// Sets access and modification time alike, in whole seconds. Files written in quick succession
// could otherwise share a time and leave their order open.
void SetMtime(const std::string& path, time_t seconds) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::lutimes(path.c_str(), times);
}

class SearchToolsTest : public ToolsTest {};

TEST(GlobMatchTest, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"**/*.txt", "notes.txt", true},
      {"**/*.txt", "a/b/notes.txt", true},
      {"*.txt", "a/notes.txt", false},
      {"src/**", "src", true},
      {"src/**", "src/a/b", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"?.c", "ab.c", false},
      {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},
      {"\\*", "*", true},
      {"[", "[", false},
      {"é?", "éa", true},
      {"**/**/z", "z", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
  }
}

TEST_F(SearchToolsTest, GlobListsNewestFirst) {
  WriteFile(dir_ / "old.txt", "");
  WriteFile(dir_ / "a/mid.txt", "");
  WriteFile(dir_ / "a/b/new.txt", "");
  WriteFile(dir_ / "a/skip.md", "");
  SetMtime(dir_ / "old.txt", 1000);
  SetMtime(dir_ / "a/mid.txt", 2000);
  SetMtime(dir_ / "a/b/new.txt", 3000);
  EXPECT_EQ(Run("glob", R"({"pattern":"**/*.txt"})").text,
            (dir_ / "a/b/new.txt") + "\n" + (dir_ / "a/mid.txt") + "\n" + (dir_ / "old.txt"));
  EXPECT_EQ(Run("glob", R"({"pattern":"*.txt"})").text, dir_ / "old.txt");
  CallResult src = Run("glob", R"({"pattern":"a/**","path":"."})");
  // The line feed is part of the searched text, so this finds the folder's own line and not the
  // start of "a/skip.md". One does follow it, because a/mid.txt, dated 2000, is listed after the
  // newly changed folder.
  EXPECT_NE(src.text.find(dir_ / "a\n"), std::string::npos);
  EXPECT_NE(src.text.find(dir_ / "a/skip.md"), std::string::npos);
}

TEST_F(SearchToolsTest, GlobKeepsTwoHundredPaths) {
  for (int i = 0; i < 205; ++i) WriteFile(dir_ / ("f" + std::to_string(i) + ".txt"), "");
  CallResult r = Run("glob", R"({"pattern":"*.txt"})");
  // Line feeds stand between paths and not after the last, so 200 kept paths out of 205 give 199
  // of them.
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), 199);
}

TEST_F(SearchToolsTest, GlobRefusalsAndEmptyResults) {
  WriteFile(dir_ / "file.txt", "");
  struct Case {
    std::string input, text;
    bool is_error;
  } cases[] = {
      {R"({})", "glob: pattern is required", true},
      {R"({"pattern":"/etc/*"})",
       "glob: absolute pattern not permitted; pass a relative pattern (and optionally path)", true},
      {R"({"pattern":"a/../b"})", "glob: pattern \"a/../b\" must not contain a \"..\" segment",
       true},
      {R"({"pattern":"*","path":"../.."})",
       "glob: path \"../..\" is outside the session's working directory", true},
      {R"({"pattern":"*","path":"file.txt"})", "no matches", false},
      {R"({"pattern":"["})", "no matches", false},
  };
  // The first four inputs are refused as errors. A file given as the search folder and a malformed
  // pattern are ordinary calls that find nothing.
  for (const Case& c : cases) {
    CallResult r = Run("glob", c.input);
    EXPECT_EQ(r.is_error, c.is_error) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
}

TEST_F(SearchToolsTest, WalkerSkipsWhatItMust) {
  // With no search program to be found on PATH, grep falls back to its own walker. Otherwise the
  // result would depend on what the machine has installed.
  env_.run_env.Set("PATH", "/nonexistent-bin");
  WriteFile(dir_ / "hit.txt", "one\ntwo\nneedle here\n");
  WriteFile(dir_ / ".git/config", "needle");
  WriteFile(dir_ / "node_modules/m.js", "needle");
  // The explicit length of 7 keeps the NUL byte, which a string built from the bare literal would
  // lose. The file would then be plain text and count as a hit.
  WriteFile(dir_ / "bin.dat", std::string("needle\0", 7));
  // 6 + 8,388,608 bytes is just over the size limit, the same number that is handed to rg as
  // --max-filesize.
  WriteFile(dir_ / "huge.txt", "needle" + std::string(8'388'608, 'x'));
  EXPECT_EQ(Run("grep", R"({"pattern":"needle"})").text, (dir_ / "hit.txt") + ":3:needle here");
  // Naming a skipped folder as the path does not bring it back into the search.
  EXPECT_EQ(Run("grep", R"({"pattern":"needle","path":".git"})").text, "no matches");
  // "^$" also reports the empty piece after the final line feed.
  EXPECT_EQ(Run("grep", R"({"pattern":"^$","path":"hit.txt"})").text, (dir_ / "hit.txt") + ":4:");
  // Compares just the 20 characters of the fixed prefix, leaving the wording of the regex error
  // open.
  EXPECT_EQ(Run("grep", R"({"pattern":"("})").text.substr(0, 20), "grep: invalid regex:");
  EXPECT_EQ(Run("grep", R"({})").text, "grep: pattern is required");
}

TEST_F(SearchToolsTest, WalkerOutputIsCapped) {
  env_.run_env.Set("PATH", "/nonexistent-bin");
  std::string lines;
  // Each line has 6 + 60 + 1 = 67 bytes, so the 3000 matches come to 201,000 bytes even before
  // paths and line numbers are added, well past the cap.
  for (int i = 0; i < 3000; ++i) lines += "match " + std::string(60, 'm') + "\n";
  WriteFile(dir_ / "many.txt", lines);
  CallResult r = Run("grep", R"({"pattern":"match"})");
  EXPECT_FALSE(r.is_error);
  EXPECT_TRUE(r.text.ends_with("\n[output truncated]"));
  // The extra 20 leaves room for the truncation notice, which is 19 characters with its line feed.
  EXPECT_LE(r.text.size(), 102'400u + 20);
}

TEST_F(SearchToolsTest, ProgramInsideTheWorkdirIsNeverRun) {
  // An "rg" planted in the working folder would run if it were chosen: it writes a marker.
  WriteFile(dir_ / "bin/rg", "#!/bin/sh\n/usr/bin/touch " + (dir_ / "ran") + "\necho planted\n");
  ::chmod((dir_ / "bin/rg").c_str(), 0755);
  WriteFile(dir_ / "t.txt", "abc\n");
  // The planted program is the only candidate on PATH, so a correct answer here has to come from
  // the walker.
  env_.run_env.Set("PATH", dir_ / "bin");
  EXPECT_EQ(Run("grep", R"({"pattern":"abc","path":"t.txt"})").text, (dir_ / "t.txt") + ":1:abc");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran"));
  EXPECT_FALSE(OutsidePermittedRoots(env_, dir_ / "bin/rg").second);
}

TEST_F(SearchToolsTest, SearchProgramStatusesAndItsErrorOutput) {
  // A stand-in program outside the working folder that answers by the pattern it is given.
  ScratchDir bin;
  // The pattern is the seventh argument, after five fixed option words and "-e". The script calls
  // its helpers by full path because PATH will hold nothing but this folder.
  WriteFile(bin / "rg",
            "#!/bin/sh\n"
            "case \"$7\" in\n"
            "  none) exit 1;;\n"
            "  broken) /usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' e >&2; exit 2;;\n"
            "  env) /usr/bin/env; exit 0;;\n"
            "  *) echo \"args:$*\"; exit 0;;\n"
            "esac\n");
  ::chmod((bin / "rg").c_str(), 0755);
  env_.run_env.Set("PATH", bin.path());
  // Exit status 1 is how rg reports that nothing matched, so it must not turn into an error.
  EXPECT_EQ(Run("grep", R"({"pattern":"none"})").text, "no matches");
  CallResult ok = Run("grep", R"({"pattern":"x"})");
  EXPECT_EQ(ok.text, "args:--no-config -n --no-heading --max-filesize 8388608 -e x -- " +
                         dir_.path() + "\n");
  CallResult broken = Run("grep", R"({"pattern":"broken"})");
  EXPECT_TRUE(broken.is_error);
  EXPECT_TRUE(broken.text.starts_with("grep: rg failed: exit status 2: eee"))
      << broken.text.substr(0, 60);
  // The script writes 100,000 bytes to its error output, of which exactly kGrepMaxErrorOutput are
  // kept after the prefix.
  EXPECT_EQ(broken.text.size(),
            std::string("grep: rg failed: exit status 2: ").size() + kGrepMaxErrorOutput);

  // The program has the run's environment without the client's own variables.
  env_.run_env.Set("QUORVELID_API_KEY", "sk-secret-value");
  env_.run_env.Set("KIV_VISIBLE", "yes");
  CallResult env = Run("grep", R"({"pattern":"env"})");
  EXPECT_EQ(env.text.find("sk-secret-value"), std::string::npos);
  // Shows that the environment does reach the program; without this, the check above would also
  // pass on an empty one.
  EXPECT_NE(env.text.find("KIV_VISIBLE=yes"), std::string::npos);
}

}  // namespace
}  // namespace kiv::agenttools
