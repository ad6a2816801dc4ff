/*
 * Checks the JSON lockfile that kiv keeps for applied resources, and the lock that keeps two runs
 * off one lockfile. The lockfile tests go through real files in a temporary folder: they load a
 * Lockfile, edit its resources or origin in memory, save it, then compare the bytes on disk or a
 * second load. Several put another writer between the load and the save, because a save merges
 * with what is on disk by then instead of overwriting it. The last test takes the apply lock twice
 * to see the second attempt refused.
 */
#include "apply/lockfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "apply/apply_lock.h"
#include "temp_dir.h"

namespace kiv::apply {
namespace {

// The least Schema a Registry can be built on here. Its lockfile name is the one real answer, and
// Lockfile::Find needs it to know what to look for; the other methods report nothing or fail,
// since these tests read no resource files.
class NamesOnly : public Schema {
 public:
  base::Result<Kind> Classify(Candidate&, bool) const override { return Kind(); }
  std::pair<Kind, bool> IsResourceDir(const std::string&) const override { return {"", false}; }
  base::Result<DirResource> LoadDir(const std::string&) const override {
    return base::Fail("no folders");
  }
  std::string LockfileName() const override { return "vorune-lock.json"; }
  std::optional<std::string> ResourceDirOf(const std::string&) const override {
    return std::nullopt;
  }
};

// The kinds registered here are the ones an entry may name, which is why "robot" is refused in
// LoadErrors while "agent" and "deployment" load.
Registry TwoKinds() {
  KindRules agent, deployment;
  agent.kind = "agent";
  deployment.kind = "deployment";
  return Registry(std::make_shared<NamesOnly>(), {agent, deployment});
}

class LockfileTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and path is made from dir, so dir has to stay above it.
  // GoogleTest builds a new fixture for every test, so no lockfile carries over from one to the
  // next.
  Registry registry = TwoKinds();
  TempDir dir;
  std::string path = dir.Join("vorune-lock.json");
};

TEST_F(LockfileTest, WritesTheTextForm) {
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_FALSE(lock->existed());
  // The entry is filled by position. As the expected text shows, the first six values are kind,
  // id, version, hash, remote_hash and stamp, so a field added or moved in the struct would shift
  // these initialisers.
  lock->resources()["./b.md"] = {"agent", "agent_1", "3", "h1", "r1", "s1", "", "", {}};
  lock->resources()["./a<&>.md"] = {"deployment", "depl_1", "", "h2", "", "", "", "", {}};
  ASSERT_TRUE(lock->Save().has_value());
  EXPECT_EQ(dir.Read("vorune-lock.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"resources\": {\n"
            "    \"./a\\u003c\\u0026\\u003e.md\": {\n"
            "      \"kind\": \"deployment\",\n"
            "      \"id\": \"depl_1\",\n"
            "      \"hash\": \"h2\"\n"
            "    },\n"
            "    \"./b.md\": {\n"
            "      \"kind\": \"agent\",\n"
            "      \"id\": \"agent_1\",\n"
            "      \"version\": \"3\",\n"
            "      \"hash\": \"h1\",\n"
            "      \"remote_hash\": \"r1\",\n"
            "      \"stamp\": \"s1\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // read for the rest. A staging file made with mkstemp starts as 0600, and this would catch that
  // mode reaching the final file.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  lock->set_origin({"https://api.example", "", ""});
  ASSERT_TRUE(lock->Save().has_value());
  EXPECT_NE(dir.Read("vorune-lock.json")
                .find("\"origin\": {\n    \"base_url\": \"https://api.example\"\n  },"),
            std::string::npos);
}

TEST_F(LockfileTest, UnknownKeysSurviveAndSortTheEntry) {
  // The capital V in "Version" is deliberate: the key is still accepted, and it is written back in
  // lower case. "x_note" is a key the lockfile does not know.
  dir.Write("vorune-lock.json",
            R"({"Version":1,"resources":{"./a.md":{"kind":"agent","id":"agent_1","hash":"h",)"
            R"("x_note":{"by": "me"}}}})");
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value()) << lock.error().message();
  ASSERT_TRUE(lock->Save().has_value());
  // An entry with an unknown key is written with all its keys sorted: hash, id, kind, x_note. The
  // entries in WritesTheTextForm have none and start with kind and id instead. The nested value is
  // kept but indented afresh.
  EXPECT_EQ(dir.Read("vorune-lock.json"),
            "{\n  \"version\": 1,\n  \"resources\": {\n    \"./a.md\": {\n"
            "      \"hash\": \"h\",\n      \"id\": \"agent_1\",\n      \"kind\": \"agent\",\n"
            "      \"x_note\": {\n        \"by\": \"me\"\n      }\n    }\n  }\n}\n");
  // An entry the run replaces is a new entry.
  lock->resources()["./a.md"] = {"agent", "agent_1", "", "h2", "", "", "", "", {}};
  ASSERT_TRUE(lock->Save().has_value());
  // Assigning a whole entry also replaces the unknown keys it carried, so x_note goes with the old
  // value.
  EXPECT_EQ(dir.Read("vorune-lock.json").find("x_note"), std::string::npos);
}

TEST_F(LockfileTest, LoadErrors) {
  struct Case {
    std::string text, want;
  };
  // Each want is the part of the message after the lockfile's path. The cases differ in one fault
  // apiece, so the wording shows which check fired: "a.md" has a valid body but a bad key, and
  // null is reported without a type while true is "got a boolean".
  const Case cases[] = {
      {R"({"version":2})",
       ": written by a newer kiv (lockfile version 2, this build understands 1)"},
      {R"({"resources":{"a.md":{"kind":"agent","id":"x"}}})",
       R"(: entry "a.md": resource keys start with ./, ../ or https://)"},
      {R"({"resources":{"./a.md":null}})", R"(: entry "./a.md": expected an object)"},
      {R"({"resources":{"./a.md":{"kind":"agent"}}})", R"(: entry "./a.md": missing `id`)"},
      {R"({"resources":{"./a.md":{"id":"x"}}})", R"(: entry "./a.md": missing `kind`)"},
      {R"({"resources":{"./a.md":{"id":"x","kind":"robot"}}})",
       R"(: entry "./a.md": unknown kind "robot")"},
      {"{nope", ": invalid character 'n' looking for beginning of object key string"},
      {"[]", ": expected an object, got a list"},
      {R"({"version":"1"})", ": `version`: expected an integer, got a string"},
      {R"({"origin":{"base_url":7}})", ": `base_url`: expected a string, got a number"},
      {R"({"resources":[]})", ": `resources`: expected an object, got a list"},
      {R"({"resources":{"./a.md":true}})",
       R"(: entry "./a.md": expected an object, got a boolean)"},
  };
  for (const Case& c : cases) {
    dir.Write("vorune-lock.json", c.text);
    auto lock = Lockfile::Load(registry, path);
    ASSERT_FALSE(lock.has_value()) << c.text;
    EXPECT_EQ(lock.error().message(), path + c.want);
  }
  // Empty text, blank text and an object with no version all load without error. existed() tells
  // whether a file was there, not whether it held anything, so it is true even for the empty one.
  for (std::string ok : {"", "  \n", R"({"resources":{}})"}) {
    dir.Write("vorune-lock.json", ok);
    auto lock = Lockfile::Load(registry, path);
    ASSERT_TRUE(lock.has_value()) << ok;
    EXPECT_TRUE(lock->existed());
  }
}

TEST_F(LockfileTest, FoundUpwardToTheRepositoryRoot) {
  // The .git folder marks repo as the repository root, where the upward search has to end. One
  // lockfile lies at that root and another in the folder above it.
  dir.Write("repo/.git/HEAD", "ref\n");
  dir.Write("repo/vorune-lock.json", "{}");
  dir.Write("vorune-lock.json", "{}");
  std::filesystem::create_directories(dir.Join("repo/a/b"));
  auto found = Lockfile::Find(registry, dir.Join("repo/a/b"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path(), dir.Join("repo/vorune-lock.json"));
  EXPECT_TRUE(found->existed());

  std::filesystem::remove(dir.Join("repo/vorune-lock.json"));
  found = Lockfile::Find(registry, dir.Join("repo/a/b"));  // never above the repository
  ASSERT_TRUE(found.has_value());
  // With no lockfile between the start folder and the root, the result names a path in the start
  // folder itself, and existed() is false. The outer file is still there and would be found if the
  // search climbed one folder too far.
  EXPECT_EQ(found->path(), dir.Join("repo/a/b/vorune-lock.json"));
  EXPECT_FALSE(found->existed());
}

TEST_F(LockfileTest, SaveCreatesFoldersAndReplacesALink) {
  auto nested = Lockfile::Load(registry, dir.Join("new/dir/vorune-lock.json"));
  ASSERT_TRUE(nested->Save().has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.Join("new/dir/vorune-lock.json")));

  // Read through the link, written as a file of its own: what it pointed at is left as it was.
  dir.Write("real/lock.json", R"({"resources":{"./a.md":{"kind":"agent","id":"agent_1"}}})");
  // A relative link target is resolved from the folder that holds the link, so this points at
  // real/lock.json inside the temporary folder.
  std::filesystem::create_symlink("real/lock.json", path);
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(lock->Keys(), std::vector<std::string>{"./a.md"});
  lock->resources()["./b.md"] = {"agent", "agent_2", "", "h", "", "", "", "", {}};
  auto saved = lock->Save();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_NE(dir.Read("vorune-lock.json").find("agent_2"), std::string::npos);
  EXPECT_EQ(dir.Read("real/lock.json").find("agent_2"), std::string::npos);
  // The three names are new, real and vorune-lock.json. A staging file left behind by the save
  // would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST_F(LockfileTest, SavingOverALinkTouchesNoOtherName) {
  // Names a save through a link once staged its text under: each is someone else's file.
  const std::string pid = std::to_string(::getpid());
  dir.Write(".vorune-lock.json.new-" + pid, "not the lockfile's");
  dir.Write("real/lock.json", "{}");
  std::filesystem::create_symlink("real/lock.json", path);
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  lock->resources()["./a.md"] = {"agent", "agent_1", "", "h", "", "", "", "", {}};
  auto saved = lock->Save();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_NE(dir.Read("vorune-lock.json").find("agent_1"), std::string::npos);
  EXPECT_EQ(dir.Read(".vorune-lock.json.new-" + pid), "not the lockfile's");
  EXPECT_EQ(dir.Read("real/lock.json"), "{}");
  // Again three names: the file planted above, real and the lockfile. directory_iterator lists dot
  // files too, so a hidden leftover would be counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

TEST_F(LockfileTest, SaveMergesWhatAnotherRunWrote) {
  dir.Write("vorune-lock.json",
            R"({"resources":{"./keep.md":{"kind":"agent","id":"agent_k","hash":"k"},)"
            R"("./gone.md":{"kind":"agent","id":"agent_g","hash":"g"}}})");
  auto mine = Lockfile::Load(registry, path);
  // Both copies start from the same text, so each save can tell its own changes from what the
  // other run wrote.
  auto theirs = Lockfile::Load(registry, path);
  ASSERT_TRUE(mine && theirs);
  theirs->resources()["./theirs.md"] = {"agent", "agent_t", "", "t", "", "", "", "", {}};
  theirs->resources()["./keep.md"].hash = "k2";
  ASSERT_TRUE(theirs->Save().has_value());

  mine->resources().erase("./gone.md");
  mine->resources()["./mine.md"] = {"agent", "agent_m", "", "m", "", "", "", "", {}};
  ASSERT_TRUE(mine->Save().has_value());
  auto after = Lockfile::Load(registry, path);
  ASSERT_TRUE(after.has_value());
  // When mine is saved, the disk holds gone, keep with hash k2, and theirs. Mine removed gone, so
  // it goes; it never touched keep, so k2 stands over its own older "k"; and it keeps theirs,
  // which it had not seen before.
  EXPECT_EQ(after->Keys(), (std::vector<std::string>{"./keep.md", "./mine.md", "./theirs.md"}));
  EXPECT_EQ(after->Get("./keep.md")->hash, "k2");
}

TEST_F(LockfileTest, WhatThisRunWroteOutlivesAnOlderCopyPutBack) {
  const std::string before =
      R"({"resources":{"./keep.md":{"kind":"agent","id":"agent_k","hash":"k"},)"
      R"("./gone.md":{"kind":"agent","id":"agent_g","hash":"g"}}})";
  dir.Write("vorune-lock.json", before);
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  lock->set_origin({"https://api.example", "org_1", ""});
  lock->resources()["./new.md"] = {"agent", "agent_n", "", "n", "", "", "", "", {}};
  ASSERT_TRUE(lock->Save().has_value());
  lock->resources().erase("./gone.md");
  ASSERT_TRUE(lock->Save().has_value());
  // The copy from before the run comes back, and a save of nothing new follows.
  dir.Write("vorune-lock.json", before);
  // Nothing has changed since the previous save, so comparing with that save alone would accept
  // the old file: gone.md would return and new.md would be lost. The changes of the whole run have
  // to be remembered across saves, the origin included.
  ASSERT_TRUE(lock->Save().has_value());
  auto after = Lockfile::Load(registry, path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Keys(), (std::vector<std::string>{"./keep.md", "./new.md"}));
  ASSERT_TRUE(after->origin().has_value());
  EXPECT_EQ(after->origin()->organization_id, "org_1");
}

// A save writes again only the entries that changed; the file must still be what rendering
// every entry afresh gives, whichever way an entry changed.
TEST_F(LockfileTest, EachSaveMatchesAFreshRendering) {
  dir.Write("vorune-lock.json",
            R"({"resources":{"./x.md":{"kind":"agent","id":"agent_x","hash":"x","note":1}}})");
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  // The steps edit through this one reference across many saves, so Save has to update the map in
  // place for it to stay valid.
  auto& r = lock->resources();
  // Order matters, as each step works on what the earlier ones left: "change in place" needs the
  // entry from "add", and "another run wrote" needs the ./a.md from "add again".
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"first save", [] {}},
      {"add", [&] { r["./b.md"] = {"agent", "agent_b", "", "b", "", "", "", "", {}}; }},
      {"add before", [&] { r["./a.md"] = {"agent", "agent_a", "", "a", "", "", "", "", {}}; }},
      {"change in place", [&] { r["./b.md"].version = "2"; }},
      {"unknown key dropped", [&] { r["./x.md"].unknown.clear(); }},
      {"remove", [&] { r.erase("./a.md"); }},
      {"remove all", [&] { r.clear(); }},
      {"add again", [&] { r["./a.md"] = {"agent", "agent_a2", "", "a", "", "", "", "", {}}; }},
      {"another run wrote",
       [&] {
         auto other = Lockfile::Load(registry, path);
         // A failed ASSERT returns from the lambda alone, so the loop would still go on to the
         // save below.
         ASSERT_TRUE(other.has_value());
         other->resources()["./a.md"].hash = "theirs";  // this run's entry: ours stays
         other->resources()["./o.md"] = {"agent", "agent_o", "", "o", "", "", "", "", {}};
         ASSERT_TRUE(other->Save().has_value());
       }},
      {"origin",
       [&] {
         lock->set_origin({"https://api.example", "org_1", ""});
       }},
  };
  for (const auto& [name, step] : steps) {
    step();
    ASSERT_TRUE(lock->Save().has_value()) << name;
    auto fresh = Lockfile::Load(registry, path);
    ASSERT_TRUE(fresh.has_value()) << name;
    auto text = fresh->Text();
    ASSERT_TRUE(text.has_value()) << name;
    // The file is loaded anew and rendered in full, then compared with the bytes the running
    // lockfile left. The next check compares the maps, so entries merged from another run must
    // also show up in memory.
    EXPECT_EQ(dir.Read("vorune-lock.json"), *text) << name;
    EXPECT_EQ(fresh->resources(), lock->resources()) << name;
  }
  EXPECT_EQ(lock->Get("./a.md")->hash, "a");
  EXPECT_NE(lock->Get("./o.md"), nullptr);
}

TEST_F(LockfileTest, AnUnreadableCopyOnDiskIsKeptAsideNotMerged) {
  auto lock = Lockfile::Load(registry, path);
  ASSERT_TRUE(lock.has_value());
  lock->resources()["./a.md"] = {"agent", "agent_a", "", "a", "", "", "", "", {}};
  auto first = lock->Save();
  ASSERT_TRUE(first.has_value());
  // No copy was on disk, so the save succeeds and has nothing set aside to report.
  EXPECT_FALSE(first->has_value());
  // Broken twice while the run goes on: each copy is kept under a name of its own.
  const char* broken[] = {"{ half", R"({"version": 9})"};
  const char* aside[] = {"vorune-lock.json.unreadable", "vorune-lock.json.unreadable-2"};
  for (int i = 0; i < 2; ++i) {
    dir.Write("vorune-lock.json", broken[i]);
    lock->resources()["./b" + std::to_string(i) + ".md"] = {"agent", "agent_b", "", "b", "",
                                                            "",      "",        "", {}};
    auto saved = lock->Save();
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    // Two layers: saved says whether the save worked, and the optional inside it is filled when a
    // copy was set aside.
    ASSERT_TRUE(saved->has_value());
    EXPECT_EQ((*saved)->kept_as, dir.Join(aside[i]));
    EXPECT_EQ(dir.Read(aside[i]), broken[i]);
  }
  auto after = Lockfile::Load(registry, path);
  ASSERT_TRUE(after.has_value());
  // All three entries come from memory, since neither broken copy had anything to merge.
  EXPECT_EQ(after->Keys(), (std::vector<std::string>{"./a.md", "./b0.md", "./b1.md"}));
}

TEST_F(LockfileTest, OriginIsFilledNeverReplaced) {
  auto lock = Lockfile::Load(registry, path);
  lock->FillOrigin({"https://api.example", "", ""});  // an identity check that failed
  lock->FillOrigin({"https://other.example", "org_1", "wrk_1"});
  // Filling goes field by field. The first call sets the base URL, so the second adds just the two
  // fields still empty and its other URL is ignored. By the third call nothing is empty, so org_2
  // changes nothing.
  EXPECT_EQ(*lock->origin(), (Origin{"https://api.example", "org_1", "wrk_1"}));
  lock->FillOrigin({"", "org_2", "wrk_2"});
  EXPECT_EQ(lock->origin()->organization_id, "org_1");
}

TEST(ApplyLockTest, ASecondTakerIsTurnedAway) {
  TempDir dir;
  std::string lockfile = dir.Join("vorune-lock.json");
  ApplyLock first = TakeApplyLock(dir.Join("cache"), lockfile);
  ASSERT_EQ(first.state, ApplyLock::State::kHeld) << first.problem.message();
  // The same lockfile reached through a linked folder shares the lock.
  std::filesystem::create_directory_symlink(dir.path(), dir.Join("link"));
  // The path is spelled differently but leads to the same folder, so the lock has to be keyed on
  // the resolved location. Both attempts come from one thread: the second must return kBusy at
  // once, as waiting would hang the test, and a POSIX fcntl record lock would not refuse its own
  // process.
  ApplyLock second = TakeApplyLock(dir.Join("cache"), dir.Join("link/vorune-lock.json"));
  EXPECT_EQ(second.state, ApplyLock::State::kBusy);
  // Dropping the lock object is what frees it, so the next attempt gets it while second is still
  // in scope.
  first.lock.reset();
  EXPECT_EQ(TakeApplyLock(dir.Join("cache"), lockfile).state, ApplyLock::State::kHeld);
}

}  // namespace
}  // namespace kiv::apply
