// Unpacking a commit's tarball: what is written and with which modes, entries that try to leave
// the folder, and every limit (file bytes at the boundary, entries, decompressed and compressed
// bytes) together with broken streams.
#include "apply/remote/tarball.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixtures.h"

namespace kiv::apply::remote {
namespace {

// A reader over bytes in memory, handing them out in small pieces.
StreamReader FromBytes(const std::string& bytes) {
  // The position is shared, so a copy of the reader carries on where the other stopped. The bytes
  // are captured by value because callers pass temporaries that are gone before the reader is
  // used.
  auto offset = std::make_shared<size_t>(0);
  return [bytes, offset](char* buf, size_t len) -> base::Result<size_t> {
    // A 15000-byte archive read into a large buffer arrives as 7000, 7000 and 1000 bytes, then 0
    // at the end. Headers and compressed blocks therefore get split across reads.
    size_t n = std::min({len, bytes.size() - *offset, size_t{7000}});
    std::copy_n(bytes.data() + *offset, n, buf);
    *offset += n;
    return n;
  };
}

// Archives are built with scratch_ and unpacked into dest_, so a listing of dest_ shows just what
// the extraction wrote. dest_ is not emptied between two calls of Extract in one test.
class TarballTest : public ::testing::Test {
 protected:
  base::Status Extract(std::string_view body, const TarballLimits& limits = {}) {
    return ExtractTarGz(FromBytes(BuildTarGz(scratch_, body)), dest_.path(), limits);
  }
  ScratchDir scratch_, dest_;
};

TEST_F(TarballTest, WritesFilesAndFoldersOwnerOnlyAndSkipsEverythingElse) {
  ScratchDir outside;
  // bin has no entry of its own, so its folder has to be made for run.sh. The leading slash of the
  // last entry is dropped, which puts abs.txt inside the top folder.
  ASSERT_TRUE(Extract(R"PY(
add("dir", "./")
add("dir", "o-r-0123456789ab/", mode=0o755)
add("file", "o-r-0123456789ab/SKILL.md", b"# Skill\n")
add("file", "o-r-0123456789ab/bin/run.sh", b"#!/bin/sh\n", mode=0o755)
add("symlink", "o-r-0123456789ab/out", link=")PY" +
                      outside.path() + R"PY(")
add("hardlink", "o-r-0123456789ab/hard", link="o-r-0123456789ab/SKILL.md")
add("fifo", "o-r-0123456789ab/pipe")
add("file", "/o-r-0123456789ab/abs.txt", b"a")
)PY"));
  // The pax global header is read, not written out: one top folder is all there is.
  EXPECT_EQ(Listing(dest_.path()), std::vector<std::string>{"o-r-0123456789ab"});
  const std::string top = dest_ / "o-r-0123456789ab";
  // The exact list also proves that the symlink, the hard link and the fifo were skipped.
  EXPECT_EQ(Listing(top), (std::vector<std::string>{"SKILL.md", "abs.txt", "bin"}));
  EXPECT_EQ(ReadAll(top + "/SKILL.md"), "# Skill\n");
  EXPECT_EQ(ModeOf(top), 0700u);
  EXPECT_EQ(ModeOf(top + "/bin"), 0700u);
  EXPECT_EQ(ModeOf(top + "/SKILL.md"), 0600u);
  EXPECT_EQ(ModeOf(top + "/bin/run.sh"), 0600u);  // the execute bit is not kept
  // The skipped symlink pointed here, so a file in this folder would mean something was written
  // through it.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

TEST_F(TarballTest, EntryThatClimbsOutFailsWhateverItsType) {
  // Links are otherwise skipped, so the symlink row requires the name to be checked before the
  // type. In "a/../../evil" the first ".." only undoes "a" and the second one leaves the folder.
  for (std::string_view body :
       {R"PY(add("file", "../../evil", b"e"))PY", R"PY(add("file", "a/../../evil", b"e"))PY",
        R"PY(add("symlink", "../../evil", link="/etc"))PY"}) {
    ScratchDir dest;
    auto s = ExtractTarGz(FromBytes(BuildTarGz(scratch_, body)), dest.path());
    ASSERT_FALSE(s) << body;
    EXPECT_EQ(s.error().message(),
              std::string("archive entry \"") +
                  (body.find("a/..") != std::string_view::npos ? "a/../../evil" : "../../evil") +
                  "\" escapes the extraction directory")
        << body;
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "evil"));
}

// The limit applies to the sum over all files: 1000 + (67108864 - 1001) is one byte below 64 MiB
// and passes, while one byte more equals the limit and fails. The second call also has to get past
// the "a" that the first one left in dest_.
TEST_F(TarballTest, FileBytesFailOnReachingTheLimit) {
  const std::string body = "add(\"file\", \"a\", b\"x\" * 1000)\nadd(\"file\", \"b\", b\"\\0\" * ";
  EXPECT_TRUE(Extract(body + "((64 << 20) - 1001))"));
  auto s = Extract(body + "((64 << 20) - 1000))");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "archive exceeds the 64 MiB limit");
}

TEST_F(TarballTest, EntriesAndDecompressedBytesAreBoundedEvenWithoutFileContent) {
  // Four empty files add no file bytes, so it is the entry count that stops them.
  TarballLimits few_entries;
  few_entries.entries = 3;
  auto s = Extract("for i in range(4): add(\"file\", \"f%d\" % i)", few_entries);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "archive exceeds the 3 entry limit");
  // The default limit counts entries that are skipped too, so links alone reach it.
  s = Extract("for i in range(100001): add(\"symlink\", \"l%d\" % i, link=\"x\")");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "archive exceeds the 100000 entry limit");

  TarballLimits small_stream;
  // Each folder costs a 512-byte tar header and has no content. 3000 of them make 1536000 bytes,
  // over the 1048576 allowed here but far below the default entry limit.
  small_stream.decompressed_bytes = 1 << 20;
  s = Extract("for i in range(3000): add(\"dir\", \"d%d/\" % i)", small_stream);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "archive exceeds the 1 MiB limit when decompressed");
}

TEST_F(TarballTest, CutOrForeignStreamsFail) {
  const std::string whole = BuildTarGz(scratch_, "add(\"file\", \"f\", bytes(range(256)) * 400)");
  TarballLimits cut;
  // Reaching the compressed limit looks like a stream that ends there, so this row expects the
  // same error as the one whose bytes are really cut in half. Input with no bytes at all gives
  // "EOF" instead.
  cut.compressed_bytes = static_cast<int64_t>(whole.size() / 2);
  struct Case {
    std::string bytes;
    TarballLimits limits;
    std::string error;
  } cases[] = {
      {whole, cut, "unexpected EOF"},
      {whole.substr(0, whole.size() / 2), {}, "unexpected EOF"},
      {"PK\x03\x04 not a tarball", {}, "gzip: invalid header"},
      {"", {}, "EOF"},
  };
  for (const Case& c : cases) {
    ScratchDir dest;
    auto s = ExtractTarGz(FromBytes(c.bytes), dest.path(), c.limits);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kiv::apply::remote
