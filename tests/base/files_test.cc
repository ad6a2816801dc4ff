/*
 * Checks atomic writes, reads, file locks and the home folder. Each FilesTest case works in a new
 * folder that SetUp makes and TearDown removes with its contents, and names its files through
 * Path, so the cases do not meet. Failures are checked by their whole message, path included, or
 * by IsNotExist.
 */
#include "kiv/base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace kiv::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kiv-files-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    // lstat looks at a symbolic link itself, not at its target. The mask below keeps the
    // permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplaces) {
  std::string path = Path("config.json");
  ASSERT_TRUE(WriteFileAtomic(path, "first", 0600).has_value());
  EXPECT_EQ(ReadFile(path).value(), "first");
  EXPECT_EQ(ModeOf(path), 0600u);

  // Empty content still replaces the file, and the new mode applies even though the old file had
  // 0600.
  ASSERT_TRUE(WriteFileAtomic(path, "", 0644).has_value());
  EXPECT_EQ(ReadFile(path).value(), "");
  EXPECT_EQ(ModeOf(path), 0644u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, AtomicWriteModeIgnoresUmask) {
  // This umask would cut 0644 to 0600 if the mode were only passed to open. It belongs to the
  // whole process, so it is put back before an assertion can leave the test.
  mode_t old = ::umask(0077);
  auto written = WriteFileAtomic(Path("shared"), "x", 0644);
  ::umask(old);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(ModeOf(Path("shared")), 0644u);
}

TEST_F(FilesTest, AtomicWriteCreatesMissingFolders) {
  std::string path = Path("a/b/credentials");
  // The last argument is the mode of the folders made on the way, and both levels must get it.
  ASSERT_TRUE(WriteFileAtomic(path, std::string(100000, 'z'), 0600, 0700).has_value());
  EXPECT_EQ(ReadFile(path)->size(), 100000u);
  EXPECT_EQ(ModeOf(Path("a")), 0700u);
  EXPECT_EQ(ModeOf(Path("a/b")), 0700u);
}

TEST_F(FilesTest, AtomicWriteRefusesSymbolicLink) {
  std::string target = Path("real");
  std::string link = Path("link");
  ASSERT_TRUE(WriteFileAtomic(target, "keep", 0600).has_value());
  fs::create_symlink(target, link);
  auto written = WriteFileAtomic(link, "changed", 0600);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "refusing to replace " + link + ": it is a symbolic link");
  // A write through the link would change the target, and a plain rename would replace the link,
  // so both are checked.
  EXPECT_EQ(ReadFile(target).value(), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FilesTest, AtomicWriteFailsWhenFolderIsAFile) {
  ASSERT_TRUE(WriteFileAtomic(Path("plain"), "x", 0600).has_value());
  auto written = WriteFileAtomic(Path("plain/inner"), "y", 0600);
  ASSERT_FALSE(written.has_value());
  // The error comes from the folder step and names the parent, not the file asked for.
  EXPECT_EQ(written.error().message(), "mkdir " + Path("plain") + ": not a directory");
}

TEST_F(FilesTest, ReadMissingFileIsNotExist) {
  auto read = ReadFile(Path("missing"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "open " + Path("missing") + ": no such file or directory");
  EXPECT_TRUE(IsNotExist(read.error()));
  EXPECT_TRUE(IsNotExist(Error::Wrap("load", read.error())));
  EXPECT_FALSE(IsNotExist(Error("other")));
}

TEST_F(FilesTest, LockExcludesOthersUntilReleased) {
  std::string path = Path("state.lock");
  {
    auto held = FileLock::Acquire(path);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(ModeOf(path), 0600u);
    // A second open file description conflicts even within the process.
    auto second = FileLock::TryAcquire(path);
    // Two layers: the outer result fails on an error, while a lock held elsewhere is a success
    // with an empty optional.
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());

    // The move must hand the lock over without releasing it. The end of the scope then destroys
    // the new owner, which lets the last try succeed.
    FileLock moved = std::move(*held);
    auto still = FileLock::TryAcquire(path);
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value());
  }
  auto after = FileLock::TryAcquire(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->has_value());
}

TEST_F(FilesTest, TimedLockGivesUpOrWaitsForTheHolder) {
  std::string path = Path("state.lock");
  std::optional<FileLock> held = FileLock::Acquire(path).value();
  auto refused = FileLock::AcquireWithin(path, std::chrono::milliseconds(50));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->has_value());

  // The main thread leaves held alone until the join, so the reset does not race with it. The 30
  // seconds below are only a ceiling; the wait should end soon after the release at about 200 ms.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
  });
  auto waited = FileLock::AcquireWithin(path, std::chrono::seconds(30));
  releaser.join();
  ASSERT_TRUE(waited.has_value());
  EXPECT_TRUE(waited->has_value());
}

TEST_F(FilesTest, LockInMissingFolderFails) {
  // Unlike WriteFileAtomic, taking a lock does not create missing folders.
  auto lock = FileLock::Acquire(Path("none/x.lock"));
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(IsNotExist(lock.error()));
}

TEST(HomeDirTest, ComesFromHome) {
  EXPECT_EQ(HomeDir(Environment({{"HOME", "/home/someone"}})).value(), "/home/someone");
  // Environment tells empty from unset, but HomeDir treats both as not defined.
  EXPECT_EQ(HomeDir(Environment({{"HOME", ""}})).error().message(), "$HOME is not defined");
  EXPECT_EQ(HomeDir(Environment()).error().message(), "$HOME is not defined");
}

}  // namespace
}  // namespace kiv::base
