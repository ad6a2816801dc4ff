/*
 * Copies one file over another through open descriptors and checks what the target holds
 * afterwards: the source's bytes in the same inode on success, its old bytes when the disk is too
 * small. The fixture gives each test a temporary folder and removes it at the end. The full-disk
 * case runs in a forked child, which reports through its exit status because a test failure
 * recorded there would not reach the parent.
 */
#include "kiv/base/in_place_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <kiv/base/fd.h>
#include <kiv/base/files.h>

namespace kiv::base {
namespace {

// A failed read gives a marker text, so the caller's comparison fails and shows it. The cap of
// 1,048,576 bytes leaves room for the 200,000-byte cases.
std::string Contents(const std::string& path) {
  auto read = ReadRegularFile(path, 1 << 20);
  return read ? *read : "<unreadable>";
}

// Writes `text` as the whole of the file at `path`.
void Write(const std::string& path, const std::string& text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_GE(fd.get(), 0);
  ASSERT_EQ(WriteAllOrErrno(fd.get(), text), 0);
}

class InPlaceCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kiv-in-place-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_F(InPlaceCopyTest, TheFileHoldsExactlyTheNewContentsAndKeepsItsInode) {
  // The shorter case needs the old tail cut: 200,000 bytes must become the 5 of "after".
  struct Case {
    const char* name;
    std::string old_text, new_text;
  } cases[] = {
      {"longer", "before", std::string(200000, 'n')},
      {"shorter", std::string(200000, 'o'), "after"},
      {"empty", "before", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir_ + "/from", to = dir_ + "/to";
    Write(from, c.new_text);
    Write(to, c.old_text);
    struct stat before;
    ASSERT_EQ(::stat(to.c_str(), &before), 0);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    // Opened without O_TRUNC, so the old contents are still there when the copy begins and the
    // copy itself has to shorten the file.
    Fd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(CopyIntoFile(in.get(), "from", out.get(), "to"));
    EXPECT_EQ(Contents(to), c.new_text);
    struct stat after;
    ASSERT_EQ(::stat(to.c_str(), &after), 0);
    // Replacing the target by a rename would give it another inode.
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// On a file system too small for the new contents, the copy fails and the file is as it was.
// A child of its own mounts the small file system where only it sees it.
TEST_F(InPlaceCopyTest, AFullDiskLeavesTheOldContents) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string small = dir_ + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  const std::string from = dir_ + "/from";
  Write(from, std::string(200000, 'n'));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The new namespace alone is not enough: where mounts are shared, the tmpfs would still spread
    // to the parent, so the whole tree is made private first. At 64k the tmpfs cannot hold the
    // 200,000 new bytes.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(2);  // no private mounts here
    }
    const std::string to = small + "/to";
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (WriteAllOrErrno(out.get(), "before") != 0) ::_exit(3);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Status copied = CopyIntoFile(in.get(), "from", out.get(), "to");
    if (copied) ::_exit(4);
    ::_exit(Contents(to) == "before" ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "this machine gives no private mounts";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not write, 4: the copy succeeded, 5: changed";
}

}  // namespace
}  // namespace kiv::base
