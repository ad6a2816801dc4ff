/*
 * Runs a file store on a real temporary folder and checks its results directly on disk. The
 * fixture opens the store on a root that does not exist yet and then creates it, so tests can also
 * place links, pipes and folders in or beside the root behind the store's back. The tests cover
 * path rules, refusals and their reasons, missing files, symlinks, hashing with its cache, moving
 * and disposal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <kiv/worker/file_store.h>

namespace kiv::worker {
namespace {

namespace fs = std::filesystem;

class FileStoreTest : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen name into the string, so the pattern has to be a writable variable.
  // The root is a folder below the new one and is still missing when the store opens, which the
  // disposal test depends on. The space beside it serves as the outside in the symlink test.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fstore-test-XXXXXX").string();
    base_ = ::mkdtemp(pattern.data());
    root_ = base_ + "/root";
    auto opened = FileStore::Open(root_, {.utf8_only = true});
    ASSERT_TRUE(opened.has_value());
    store_ = std::move(*opened);
    ASSERT_TRUE(store_->CreateRoot().has_value());
  }
  void TearDown() override { fs::remove_all(base_); }

  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Returns the refusal's reason, or for any other error a text that matches no expected reason,
  // so a failing comparison prints the actual message.
  static std::string Reason(const base::Error& e) {
    const FileStoreError* p = e.As<FileStoreError>();
    return p ? p->reason : "(not a store refusal: " + e.message() + ")";
  }

  std::string base_, root_;
  std::unique_ptr<FileStore> store_;
};

TEST_F(FileStoreTest, PutWritesBelowTheRootWithPrivateModes) {
  // A backslash separates folders just as a slash does, and the leading slash of the next path
  // means the store's root, not the file system's.
  ASSERT_TRUE(store_->Put("notes\\plan.md", "plan").has_value());
  ASSERT_TRUE(store_->Put("/a.md", "a").has_value());
  EXPECT_EQ(Read(root_ + "/notes/plan.md"), "plan");
  EXPECT_EQ(Read(root_ + "/a.md"), "a");
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/notes").c_str(), &st), 0);
  // The wider mask 07777 also rules out setuid, setgid and sticky bits on the folder.
  EXPECT_EQ(st.st_mode & 07777, 0700);
  ASSERT_EQ(::stat((root_ + "/a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_TRUE(store_->Put("run.sh", "#!/bin/sh\n", {.executable = true}).has_value());
  ASSERT_EQ(::stat((root_ + "/run.sh").c_str(), &st), 0);
  // Checks the owner's execute bit alone and leaves the other bits open.
  EXPECT_EQ(st.st_mode & 0100, 0100);
  // The replacement leaves no temporary file behind.
  ASSERT_TRUE(store_->Put("a.md", "b").has_value());
  // Lists files by their path below the root, without an entry for the folder "notes", so a
  // leftover temporary file would show up as a fourth name.
  EXPECT_EQ(*store_->Ls("/"), (std::set<std::string>{"a.md", "notes/plan.md", "run.sh"}));
}

TEST_F(FileStoreTest, RefusalsCarryTheirReasons) {
  struct Case {
    const char* what;
    std::function<base::Status()> run;
    std::string reason;
  };
  ASSERT_TRUE(store_->Put("f.md", "x").has_value());
  fs::create_symlink(root_ + "/f.md", root_ + "/link.md");
  // Drops the value of a result and keeps its error, so calls with different return types fit the
  // one signature in the table.
  auto status = [](auto r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The path x/../a.md is refused although it would end up inside the root. The link is refused
  // although its target is inside too. The byte 0xFF never occurs in UTF-8, so that content fails
  // the utf8_only option.
  const Case cases[] = {
      {"put x/../a.md", [&] { return store_->Put("x/../a.md", "a"); }, "escapes the store root"},
      {"put dir/", [&] { return store_->Put("dir/", "a"); }, "is not a regular file"},
      {"put empty", [&] { return store_->Put("", "a"); }, "is not a regular file"},
      {"put not utf-8", [&] { return store_->Put("bin.md", "\xFF\xFE"); }, "is not valid utf-8"},
      {"get link", [&] { return status(store_->Get("link.md")); }, "is a symlink"},
      {"get root", [&] { return status(store_->Get("")); }, "is not a regular file"},
      {"hash link", [&] { return status(store_->HashFile("link.md")); }, "is a symlink"},
      {"hash tree of a file", [&] { return status(store_->HashTree("f.md")); },
       "is not a directory"},
      {"move onto existing", [&] { return store_->Move("link.md", "f.md"); }, "already exists"},
  };
  for (const Case& c : cases) {
    base::Status s = c.run();
    ASSERT_FALSE(s.has_value()) << c.what;
    EXPECT_EQ(Reason(s.error()), c.reason) << c.what;
  }
  // The refused content must leave no file, not even a partial one.
  EXPECT_FALSE(fs::exists(root_ + "/bin.md"));
  EXPECT_EQ(store_->Put("x/../a.md", "a").error().message(),
            "path \"x/../a.md\" escapes the store root");
}

TEST_F(FileStoreTest, MissingPathsAreNotErrors) {
  EXPECT_EQ(*store_->Get("none.md"), std::nullopt);
  EXPECT_EQ(*store_->HashFile("none.md"), "");
  EXPECT_TRUE(store_->HashTree("no/such/dir")->empty());
  EXPECT_TRUE(store_->Remove("none.md").has_value());
  // An empty path means the root itself. Removing or moving it succeeds without doing anything,
  // and the last check confirms that the root is still there.
  EXPECT_TRUE(store_->Remove("").has_value());
  EXPECT_TRUE(store_->Move("", "x").has_value());
  EXPECT_TRUE(fs::exists(root_));
}

// A folder swapped for a link must never let the store reach outside its root.
TEST_F(FileStoreTest, SymlinkedFolderOnTheWayIsRefusedAndNothingIsWrittenThroughIt) {
  const std::string outside = base_ + "/outside";
  fs::create_directory(outside);
  std::ofstream(outside + "/secret.md") << "outside";
  fs::create_directory_symlink(outside, root_ + "/sub");

  auto put = store_->Put("sub/new.md", "through");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(Reason(put.error()), "passes through a symlink");
  // Here a folder is missing behind the link. The check on "deeper" below makes sure that it was
  // not created through the link before the refusal.
  auto put_deep = store_->Put("sub/deeper/new.md", "through");
  ASSERT_FALSE(put_deep.has_value());
  EXPECT_EQ(Reason(put_deep.error()), "passes through a symlink");
  auto get = store_->Get("sub/secret.md");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(Reason(get.error()), "passes through a symlink");
  EXPECT_FALSE(store_->Move("sub/secret.md", "taken.md").has_value());
  // Removing the link removes the link, not what it points to.
  ASSERT_TRUE(store_->Remove("sub").has_value());

  // Looks at the first entry only, so the separate checks for the two new names are needed as
  // well.
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "secret.md");
  EXPECT_FALSE(fs::exists(outside + "/new.md"));
  EXPECT_FALSE(fs::exists(outside + "/deeper"));
  EXPECT_EQ(Read(outside + "/secret.md"), "outside");
  // Asks about the link itself, because exists() would follow it.
  EXPECT_FALSE(fs::is_symlink(root_ + "/sub"));
}

TEST_F(FileStoreTest, TreesListRegularFilesAndLinksSeparately) {
  ASSERT_TRUE(store_->Put("a.md", "a").has_value());
  ASSERT_TRUE(store_->Put("d/b.md", "b").has_value());
  fs::create_symlink(root_ + "/a.md", root_ + "/d/l.md");
  ::mkfifo((root_ + "/pipe").c_str(), 0600);
  // The pipe appears in neither list: two files are hashed, a.md and d/b.md, and the link is
  // reported separately.
  auto tree = store_->HashTree("/");
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->size(), 2u);
  EXPECT_EQ(tree->at("a.md"), "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  EXPECT_EQ(*store_->FindSymlinks("/"), (std::set<std::string>{"d/l.md"}));
  // Starting at a link reports the link under its full path instead of refusing it.
  EXPECT_EQ(*store_->FindSymlinks("d/l.md"), (std::set<std::string>{"d/l.md"}));
}

// The cache keeps the hash of a settled file; a rewrite of the same size must still be seen.
TEST_F(FileStoreTest, HashCacheNoticesARewrite) {
  ASSERT_TRUE(store_->Put("a.md", "a").has_value());
  // About 4.6e18 ns, or some 146 years, so a file written just now counts as old and its hash may
  // be kept.
  store_->now_ns = [] { return INT64_MAX / 2; };  // every file has settled
  EXPECT_EQ(store_->HashTree("/")->at("a.md"),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
  // Both contents are one byte long, so the size cannot reveal the change. HashFile and HashTree
  // must both return the new digest, not the one kept by the call above.
  ASSERT_TRUE(store_->Put("a.md", "b").has_value());
  EXPECT_EQ(*store_->HashFile("a.md"),
            "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
  EXPECT_EQ(store_->HashTree("/")->at("a.md"),
            "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d");
}

TEST_F(FileStoreTest, DisposeRemovesOnlyARootItFoundMissing) {
  ASSERT_TRUE(store_->Put("d/a.md", "a").has_value());
  EXPECT_TRUE(store_->Root().removed_on_dispose);
  // The second store finds the root already there, so it must not remove it. It is disposed of
  // first, because after the other store's disposal there would be no file left to check.
  auto again = FileStore::Open(root_);
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->Root().removed_on_dispose);
  ASSERT_TRUE((*again)->Dispose().has_value());
  EXPECT_TRUE(fs::exists(root_ + "/d/a.md"));
  ASSERT_TRUE(store_->Dispose().has_value());
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(FileStoreTest, MoveCreatesTheDestinationFolders) {
  ASSERT_TRUE(store_->Put("a.md", "a").has_value());
  ASSERT_TRUE(store_->Move("a.md", "x/y/a.md").has_value());
  EXPECT_EQ(Read(root_ + "/x/y/a.md"), "a");
  // The source has already been moved away. Unlike Remove, Move reports a missing file as an
  // error.
  EXPECT_FALSE(store_->Move("a.md", "b.md").has_value());
}

}  // namespace
}  // namespace kiv::worker
