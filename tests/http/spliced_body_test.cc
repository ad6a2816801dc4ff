/*
 * Tests NewSplicedBody, which inserts the contents of files into a text at given offsets and
 * serves the result as one stream. ScratchFile supplies the files, and ReadInPieces drains a
 * reader with a chosen buffer size. The size is fixed when the body is made, so a file that
 * shrinks later must fail the read.
 */
#include "kiv/http/spliced_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kiv::http {
namespace {

// A scratch file holding `data`, open for reading.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& data) {
    char name[] = "/tmp/kiv_spliced_XXXXXX";
    int fd = ::mkstemp(name);
    path_ = name;
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    int rd = ::open(name, O_RDONLY);
    // The deleter closes the descriptor with its last owner, so a SplicedFile made by At can share
    // it.
    fd_ = std::shared_ptr<const int>(new int(rd), [](const int* p) {
      ::close(*p);
      delete p;
    });
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }

  SplicedFile At(size_t offset, int64_t size) const { return {offset, fd_, size, path_}; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::shared_ptr<const int> fd_;
};

// Everything a reader gives, read `piece` bytes at a time.
base::Result<std::string> ReadInPieces(const BodySource& source, size_t piece) {
  KIV_ASSIGN_OR_RETURN(auto reader, source.Open());
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    KIV_ASSIGN_OR_RETURN(auto n, reader->Read(buf.data(), buf.size()));
    if (n == 0) return out;
    out.append(buf.data(), n);
  }
}

TEST(SplicedBodyTest, FilesGoInTheirPlacesWhateverTheReadSize) {
  std::string big(200000, 'x');
  // Letters every 997 bytes make a block that is lost or out of place show up in the comparison.
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  ScratchFile one(big);
  ScratchFile two("second");
  // Files at the start, in the middle, side by side and at the end.
  auto source = NewSplicedBody("head|mid|tail", {one.At(0, 200000), one.At(5, 3), two.At(9, 6),
                                                 two.At(9, 6), one.At(13, 2)});
  // Offsets count in the text alone: "head|" ends at 5, "mid|" at 9 and "tail" at 13. Each use of
  // a file starts at its first byte, even when one descriptor serves several.
  const std::string want =
      big + "head|" + big.substr(0, 3) + "mid|" + "second" + "second" + "tail" + big.substr(0, 2);
  EXPECT_EQ(source->Size(), static_cast<int64_t>(want.size()));
  for (size_t piece : {1, 7, 4096, 1 << 20}) {
    SCOPED_TRACE(piece);
    auto got = ReadInPieces(*source, piece);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == want);
  }
}

TEST(SplicedBodyTest, AFileThatShrankFailsTheRead) {
  ScratchFile file("0123456789");
  auto source = NewSplicedBody("[]", {file.At(1, 10)});
  // Ten bytes were promised and four remain; ending early would give fewer bytes than Size stated.
  ASSERT_EQ(::truncate(file.path().c_str(), 4), 0);
  auto got = ReadInPieces(*source, 64);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("became shorter"), std::string::npos)
      << got.error().message();
}

}  // namespace
}  // namespace kiv::http
