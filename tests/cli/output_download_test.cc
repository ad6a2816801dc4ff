// Downloads: sniffing, Content-Disposition, file naming and where the body goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/output/download.h"
#include "cli/output/media_type.h"
#include "cli/output/sniff.h"

namespace kiv::cli::output {
namespace {

using namespace std::literals;

// The s suffix builds the string with its full 16 bytes. Without it the literal would end at the
// first NUL, right after the 8-byte signature.
const std::string kPNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kPDF = "%PDF-1.7\n\xe2\xe3\xcf\xd3\n";
const std::string kZIP = "PK\x03\x04\x14\0\0\0"s;

TEST(SniffTest, ContentTypes) {
  struct Case {
    const char* name;
    std::string body;
    std::string type;
  };
  // The mp4 literal is split after \x18 because the f of "ftyp" is a hex digit and would be taken
  // into the escape. Entries with NUL bytes need the s suffix to keep their full length. "<htmlx"
  // shows that a tag counts only when a space or > follows its name.
  const Case cases[] = {
      {"png", kPNG, "image/png"},
      {"pdf", kPDF, "application/pdf"},
      {"zip", kZIP, "application/zip"},
      {"gzip", "\x1f\x8b\x08\0\0\0"s, "application/x-gzip"},
      {"gif", "GIF89a....", "image/gif"},
      {"jpeg", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"wave", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"mp3 with tag", "ID3\x04", "audio/mpeg"},
      {"mp4",
       "\0\0\0\x18"
       "ftypmp42\0\0\0\0mp42isom"s,
       "video/mp4"},
      {"webm", "\x1a\x45\xdf\xa3\x9f\x42\x82\x84webm"s, "video/webm"},
      {"html after white space", "  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"html tag in any case", "<HtMl>", "text/html; charset=utf-8"},
      {"html needs a terminating byte", "<htmlx", "text/plain; charset=utf-8"},
      {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"utf-16 bom", "\xfe\xff\0a"s, "text/plain; charset=utf-16be"},
      {"plain text", "hello, world\n", "text/plain; charset=utf-8"},
      {"json", "{\"a\":1}", "text/plain; charset=utf-8"},
      {"binary bytes", "\x01\x02\x03", "application/octet-stream"},
      {"empty", "", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffContentType(c.body), c.type) << c.name;
}

TEST(SniffTest, TextFiles) {
  EXPECT_TRUE(IsUTF8TextFile("{\"a\":\"é\"}"));
  // The byte 0xff is not among the control bytes that make a body binary, so sniffing alone would
  // accept this text. The separate UTF-8 check is what rejects it.
  EXPECT_FALSE(IsUTF8TextFile("text with a bad byte \xff"));  // sniffs as text, not UTF-8
  EXPECT_FALSE(IsUTF8TextFile(kPNG));
  EXPECT_TRUE(IsUTF8TextFile("<html><body>x</body></html>"));
}

TEST(MediaTypeTest, ContentDisposition) {
  struct Case {
    std::string header;
    bool ok;
    std::string filename;  // "" when absent
  };
  // The extended filename* wins over a plain filename, and numbered pieces are joined in order
  // even when only some are percent-encoded. An unsupported charset drops just that parameter and
  // the header still parses, while a repeated parameter, a missing value or an open quote fails
  // the whole header.
  const Case cases[] = {
      {"attachment; filename=chart.png", true, "chart.png"},
      {"attachment; filename=\"a b.pdf\"", true, "a b.pdf"},
      {"Attachment; FileName=\"q\\\"x\"", true, "q\"x"},
      {"attachment; filename=\"C:\\dir\\f.txt\"", true, "C:\\dir\\f.txt"},
      {"attachment; filename*=UTF-8''%e2%82%ac%20rates.txt", true, "€ rates.txt"},
      {"attachment; filename=plain.txt; filename*=utf-8''better.txt", true, "better.txt"},
      {"attachment; filename*0=\"long\"; filename*1=\"name.txt\"", true, "longname.txt"},
      {"attachment; filename*0*=utf-8''a%20; filename*1=b", true, "a b"},
      {"attachment; filename*=iso-2022-jp''x", true, ""},
      {"attachment;", true, ""},
      {"inline", true, ""},
      {"", false, ""},
      {"attachment; filename", false, ""},
      {"attachment; filename=a; filename=b", false, ""},
      {"attachment; filename=\"unterminated", false, ""},
  };
  for (const Case& c : cases) {
    base::Result<MediaType> m = ParseMediaType(c.header);
    EXPECT_EQ(m.has_value(), c.ok) << c.header;
    // A rejected header has no parameters to look up, and dereferencing the failed result would be
    // invalid.
    if (!m) continue;
    auto it = m->params.find("filename");
    EXPECT_EQ(it == m->params.end() ? "" : it->second, c.filename) << c.header;
  }
}

// Only the last path element of a suggested name is kept, with trailing slashes ignored. An empty
// name gives "." and a name of slashes gives "/", neither of which can be created as a file, so
// callers have to expect them. An ESC byte becomes four visible characters.
TEST(DownloadNameTest, SuggestedNamesStayInTheCurrentDirectory) {
  EXPECT_EQ(DownloadFilename("chart.png"), "chart.png");
  EXPECT_EQ(DownloadFilename("../../etc/passwd"), "passwd");
  EXPECT_EQ(DownloadFilename("/abs/dir/"), "dir");
  EXPECT_EQ(DownloadFilename(""), ".");
  EXPECT_EQ(DownloadFilename("///"), "/");
  EXPECT_EQ(DownloadFilename("evil\x1b[2J.txt"), "evil\\x1b[2J.txt");
  EXPECT_EQ(GuessExtension(kPDF), ".pdf");
  // Content that no signature matches and that is not text gets .bin.
  EXPECT_EQ(GuessExtension("\x01\x02 binary"), ".bin");
}

// Runs each test in a fresh temporary directory.
class DownloadTest : public ::testing::Test {
 protected:
  // Suggested names are relative, so each test changes the working directory of the whole process.
  // The mask is fixed at 022 because the expected file modes depend on it.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char dir[] = "/tmp/kiv-download-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::current_path(dir_);
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    // The process leaves the directory before it is removed, so later tests do not start in a
    // deleted one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The zeroed struct makes a missing file report mode 0 instead of stack contents.
  static int Mode(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  static http::Headers Disposition(std::string_view value) {
    http::Headers h;
    h.Set("Content-Disposition", value);
    return h;
  }

  std::filesystem::path old_, dir_;
  mode_t old_mask_ = 0;
};

TEST_F(DownloadTest, SuggestedNameIsCreatedWhenFree) {
  StringWriter out;
  // The empty string means that no output was chosen, and true says that the output is a terminal.
  // Binary content then goes to a file.
  auto msg = WriteDownload(Disposition("attachment; filename=chart.png"), kPNG, out, "", true);
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(*msg, "Wrote output to: chart.png");
  EXPECT_EQ(Read("chart.png"), kPNG);
  // 0666 less the mask 022 gives 0644.
  EXPECT_EQ(Mode("chart.png"), 0644);
  EXPECT_EQ(out.text(), "");
}

TEST_F(DownloadTest, ExistingFileIsNeverOverwritten) {
  std::ofstream("chart.png") << "mine";
  StringWriter out;
  auto msg = WriteDownload(Disposition("attachment; filename=chart.png"), kPNG, out, "", true);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Read("chart.png"), "mine");
  // Strips the fixed prefix, leaving the path of the file that was created, whose middle part is
  // not known in advance.
  std::string name = msg->substr(std::string("Wrote output to: ").size());
  EXPECT_TRUE(name.starts_with("./chart-")) << name;
  EXPECT_TRUE(name.ends_with(".png")) << name;
  EXPECT_EQ(Read(name), kPNG);
  // The file made under a numbered name is open to its owner only, unlike the 0644 of a name that
  // was free.
  EXPECT_EQ(Mode(name), 0600);
}

TEST_F(DownloadTest, NamesTooLongForTheFileSystemAreShortened) {
  const std::string e_acute = "\xc3\xa9";
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += e_acute;
  // A name may hold 255 bytes, and a normal extension is kept while the stem is cut: 251 + 4 =
  // 255. For the accents 251 bytes would cut a two-byte character in half, so the stem ends at
  // 250. The 300-byte "extension" after "c." is too long to keep, so that name is simply cut at
  // 255, which is 2 + 253.
  struct Case {
    std::string suggested;
    std::string created;  // "" when the name is taken and a numbered one is made
  } cases[] = {
      {std::string(300, 'a') + ".png", std::string(251, 'a') + ".png"},
      {accents + ".pdf", accents.substr(0, 250) + ".pdf"},
      {std::string(300, 'b'), std::string(255, 'b')},
      {"c." + std::string(300, 'x'), "c." + std::string(253, 'x')},
      {std::string(300, 'a') + ".png", ""},  // the first case's name, now taken
  };
  // The cases share one directory and their order matters: the last one needs the file that the
  // first one created.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested.substr(0, 8));
    StringWriter out;
    auto msg = WriteDownload(Disposition("attachment; filename=\"" + c.suggested + "\""), kPNG, out,
                             "", true);
    ASSERT_TRUE(msg) << msg.error().message();
    std::string name = msg->substr(std::string("Wrote output to: ").size());
    if (!c.created.empty()) {
      EXPECT_EQ(name, c.created);
    } else {
      ASSERT_TRUE(name.starts_with("./aaaa")) << name;
      EXPECT_TRUE(name.ends_with(".png")) << name;
      // The leading "./" is not part of the file name, so it does not count towards the 255 bytes.
      EXPECT_LE(name.size() - 2, 255u);
    }
    EXPECT_EQ(Read(name), kPNG);
  }
}

TEST_F(DownloadTest, NamesFromTheContentType) {
  StringWriter out;
  // With no suggested name the stem is "file" and the extension comes from the content.
  auto pdf = WriteDownload(http::Headers(), kPDF, out, "", true);
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->starts_with("Wrote output to: ./file-")) << *pdf;
  EXPECT_TRUE(pdf->ends_with(".pdf")) << *pdf;

  std::ofstream("report") << "taken";
  // The taken name has no extension of its own, so the numbered name gets one from the content.
  auto zip = WriteDownload(Disposition("attachment; filename=report"), kZIP, out, "", true);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->starts_with("Wrote output to: ./report-")) << *zip;
  EXPECT_TRUE(zip->ends_with(".zip")) << *zip;

  auto up = WriteDownload(Disposition("attachment; filename=\"../up.png\""), kPNG, out, "", true);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, "Wrote output to: up.png");
  // The parent directory is checked too, because "../up.png" would have landed there if the path
  // had been followed.
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "up.png"));

  // A hidden name is never created as such.
  auto hidden =
      WriteDownload(Disposition("attachment; filename=.bash_profile"), kPNG, out, "", true);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(std::filesystem::exists(".bash_profile"));
  // The whole of ".bash_profile" counts as the extension, so the stem is empty. The numbered name
  // starts with the hyphen and the file is not hidden.
  EXPECT_TRUE(hidden->starts_with("Wrote output to: ./-")) << *hidden;
  EXPECT_TRUE(hidden->ends_with(".bash_profile")) << *hidden;
}

TEST_F(DownloadTest, WhereTheBodyGoes) {
  StringWriter out;
  // Text goes to the output even on a terminal.
  auto text = WriteDownload(http::Headers(), "{\"a\":1}", out, "", true);
  ASSERT_TRUE(text);
  // An empty message tells the caller that the body went to the output and no file was made.
  EXPECT_EQ(*text, "");
  EXPECT_EQ(out.text(), "{\"a\":1}");

  // Binary into a pipe passes unchanged (no terminal anywhere in this test run).
  if (!isatty(1)) {
    StringWriter piped;
    auto bin = WriteDownload(http::Headers(), kPNG, piped, "", false);
    ASSERT_TRUE(bin);
    EXPECT_EQ(piped.text(), kPNG);
    StringWriter dash;
    // An explicit "-" sends even binary content to the output although the terminal argument is
    // true.
    ASSERT_TRUE(WriteDownload(http::Headers(), kPNG, dash, "-", true));
    EXPECT_EQ(dash.text(), kPNG);
  }

  // An explicit path replaces the file and the message repeats the path as typed.
  std::ofstream("out.bin") << "old contents that are longer";
  auto named = WriteDownload(http::Headers(), kPNG, out, "./out.bin", true);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "Wrote output to: ./out.bin");
  // The old text has 28 bytes and the new body 16, so an overwrite without truncation would leave
  // 12 old bytes at the end.
  EXPECT_EQ(Read("out.bin"), kPNG);

  auto bad = WriteDownload(http::Headers(), kPNG, out, "no/such/dir/x", true);
  ASSERT_FALSE(bad);
  // Missing parent directories of an explicit path are not created, and the error repeats the path
  // as typed.
  EXPECT_EQ(bad.error().message(), "open no/such/dir/x: no such file or directory");
}

TEST_F(DownloadTest, TerminalBoundBodiesAreEscaped) {
  // WriteBody escapes whenever the process's standard output is a terminal; here it is not,
  // so only the pass-through can be checked.
  if (isatty(1)) GTEST_SKIP();
  StringWriter out;
  ASSERT_TRUE(WriteBody(out, "a\x1b[2Jb"));
  EXPECT_EQ(out.text(), "a\x1b[2Jb");
}

// A body of `total` generated bytes (a PNG signature, then a repeating pattern) handed out at
// most `chunk` at a time, failing once `fail_at` bytes were read. It keeps no copy, and records
// the largest read asked of it.
class GeneratedBody : public http::Body {
 public:
  // The default for fail_at is larger than any offset a test reaches, so such a body ends normally
  // with a read of 0 bytes.
  GeneratedBody(size_t total, size_t chunk, size_t fail_at = SIZE_MAX)
      : total_(total), chunk_(chunk), fail_at_(fail_at) {}
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two buffer
  // sizes. A piece of 4096 bytes that is lost or doubled shifts the values by 80 and shows up as
  // mismatches.
  static char ByteAt(size_t i) { return i < kPNG.size() ? kPNG[i] : static_cast<char>(i % 251); }
  static std::string Expected(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = ByteAt(i);
    return s;
  }
  // Hands out the smallest of the buffer, the chunk, the rest of the body and the distance to the
  // failure point. A body of 5 bytes in chunks of 2 gives 2, 2, 1 and then 0 for the end. With
  // fail_at 100 and chunks of 1000, the first read gives 100 bytes and the second fails.
  base::Result<size_t> Read(char* buf, size_t len) override {
    largest_request_ = std::max(largest_request_, len);
    // Tested before the subtraction below, so fail_at_ - offset_ cannot wrap around.
    if (offset_ >= fail_at_) return base::Fail("read tcp: connection reset by peer");
    size_t n = std::min({len, chunk_, total_ - offset_, fail_at_ - offset_});
    for (size_t i = 0; i < n; ++i) buf[i] = ByteAt(offset_ + i);
    offset_ += n;
    return n;
  }
  void Close() override {}
  size_t largest_request() const { return largest_request_; }

 private:
  size_t total_, chunk_, fail_at_;
  size_t offset_ = 0;
  size_t largest_request_ = 0;
};

// Counts what is written without keeping it, and checks it against the generated bytes.
class CheckingWriter : public Writer {
 public:
  // Compares each byte with the pattern at its position in the whole body, so pieces that arrive
  // twice, out of order or with a gap are found without storing anything.
  base::Status Write(std::string_view bytes) override {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != GeneratedBody::ByteAt(written_ + i)) mismatches_++;
    }
    // Moved on only after the loop, which uses the old value as the base of its index.
    written_ += bytes.size();
    largest_write_ = std::max(largest_write_, bytes.size());
    return {};
  }
  size_t written_ = 0, largest_write_ = 0, mismatches_ = 0;
};

TEST_F(DownloadTest, SmallChunksArriveIntact) {
  struct Case {
    const char* name;
    size_t total, chunk;
  };
  // The sizes are built from the program's own constants so that the cuts fall before, on and
  // after its buffer boundaries. The last two bodies end before a whole signature has arrived.
  const Case cases[] = {
      {"one byte at a time", 3000, 1},
      {"odd pieces across the head", kDownloadHeadBytes + 5000, 7},
      {"pieces that straddle every boundary", 3 * kCopyPieceBytes + 11, 4093},
      {"shorter than the signature", 5, 2},
      {"empty", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = GeneratedBody::Expected(c.total);
    StringWriter out;
    GeneratedBody named(c.total, c.chunk);
    ASSERT_TRUE(StreamDownload(http::Headers(), named, out, "named.out", true));
    EXPECT_EQ(Read("named.out"), expected);

    if (!isatty(1)) {
      StringWriter piped;
      GeneratedBody to_pipe(c.total, c.chunk);
      ASSERT_TRUE(StreamDownload(http::Headers(), to_pipe, piped, "", false));
      EXPECT_EQ(piped.text(), expected);
    }

    if (c.total >= kPNG.size()) {  // a PNG on a terminal goes to a file of its own
      // The name has to be free again, or the download would choose a numbered one and the message
      // below would differ.
      std::filesystem::remove("chunked.png");
      GeneratedBody to_file(c.total, c.chunk);
      auto msg =
          StreamDownload(Disposition("attachment; filename=chunked.png"), to_file, out, "", true);
      ASSERT_TRUE(msg) << msg.error().message();
      EXPECT_EQ(*msg, "Wrote output to: chunked.png");
      EXPECT_EQ(Read("chunked.png"), expected);
    }
    // Both downloads to files were given this writer, and neither may send it a single byte of the
    // body.
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(DownloadTest, LargeBodiesStreamInBoundedPieces) {
  constexpr size_t kTotal = 64 << 20;
  {
    GeneratedBody body(kTotal, 1 << 20);
    StringWriter out;
    ASSERT_TRUE(StreamDownload(http::Headers(), body, out, "big.bin", false));
    EXPECT_EQ(std::filesystem::file_size("big.bin"), kTotal);
    // The largest read is bounded by the program's buffers and not by the 64 MiB total, which
    // shows that the body is not collected in memory first.
    EXPECT_LE(body.largest_request(), std::max(kDownloadHeadBytes, kCopyPieceBytes));
    std::ifstream in("big.bin", std::ios::binary);
    std::string tail(4096, '\0');
    // Only the last 4096 bytes are compared. Together with the file size, that reveals a lost or
    // shifted piece without loading the whole file.
    in.seekg(kTotal - tail.size());
    in.read(tail.data(), tail.size());
    for (size_t i = 0; i < tail.size(); ++i) {
      ASSERT_EQ(tail[i], GeneratedBody::ByteAt(kTotal - tail.size() + i)) << i;
    }
  }
  if (!isatty(1)) {
    GeneratedBody body(kTotal, 1 << 20);
    CheckingWriter out;
    ASSERT_TRUE(StreamDownload(http::Headers(), body, out, "-", true));
    EXPECT_EQ(out.written_, kTotal);
    EXPECT_EQ(out.mismatches_, 0u);
    // A UTF-8 character has at most four bytes, so up to three bytes of a cut one may be carried
    // into the next piece. The limit leaves room for them.
    EXPECT_LE(out.largest_write_, std::max(kDownloadHeadBytes, kCopyPieceBytes + 3));
    EXPECT_LE(body.largest_request(), std::max(kDownloadHeadBytes, kCopyPieceBytes));
  }
}

TEST_F(DownloadTest, ReadErrorsPartWayAreReported) {
  struct Case {
    const char* name;
    std::string output;       // the output flag
    std::string disposition;  // "" for none
    size_t fail_at;
    bool existing;  // the output file holds "before" when the download starts
  };
  const size_t late = 2 * kCopyPieceBytes + 100;  // after the head, so some bytes were written
  // A fail_at of 100 breaks the body off while its first bytes are still being gathered, and the
  // late value breaks it off after writing has begun. An existing file has to survive both.
  const Case cases[] = {
      {"new named file is not left", "named.out", "", late, false},
      {"existing named file stays as it was", "named.out", "", late, true},
      {"named file untouched when the start fails", "named.out", "", 100, true},
      {"suggested name is removed", "", "attachment; filename=cut.png", late, false},
      {"numbered file is removed", "", "", late, false},
      {"to standard output", "-", "", late, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "sub");
    // Each case gets an empty directory of its own, so whatever is found afterwards was left by
    // that case.
    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::current_path(dir_ / "sub");
    if (c.existing) std::ofstream(c.output) << "before";
    http::Headers headers;
    if (!c.disposition.empty()) headers.Set("Content-Disposition", c.disposition);
    GeneratedBody body(10 * kCopyPieceBytes, 1000, c.fail_at);
    CheckingWriter out;
    auto msg = StreamDownload(headers, body, out, c.output, true);
    ASSERT_FALSE(msg);
    // The read error arrives unchanged, with no file name added to it.
    EXPECT_EQ(msg.error().message(), "read tcp: connection reset by peer");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      left.push_back(e.path().filename().string());
    }
    if (!c.existing) {
      // The streamed part is evaluated only when the expectation fails, so front() is not called
      // on an empty vector.
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      // Comparing the whole listing also catches a temporary file left beside the untouched
      // original.
      ASSERT_EQ(left, std::vector<std::string>{c.output});
      EXPECT_EQ(Read(c.output), "before");
    }
    if (c.output == "-" && !isatty(1)) {
      // Bytes sent to the output cannot be taken back, so everything read before the failure must
      // have been passed on, exactly once.
      EXPECT_EQ(out.written_, c.fail_at);
      EXPECT_EQ(out.mismatches_, 0u);
    }
    std::filesystem::current_path(dir_);
  }
}

// Files may not grow past `limit` bytes while it lives, and a write past that fails with EFBIG
// (SIGXFSZ is ignored) the way a full disk fails it.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because its default action would kill the
  // process at the first write that is too long. Only the soft limit is lowered, since an
  // unprivileged process may raise it again up to the unchanged hard limit.
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Undone in reverse order, so the default signal action is not in force while the low limit
  // still applies.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    (void)signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(DownloadTest, WriteErrorsPartWayLeaveNoPartialFile) {
  struct Case {
    const char* name;
    std::string output;
    std::string disposition;
    bool existing;
  };
  const Case cases[] = {
      {"new named file", "named.out", "", false},
      {"existing named file", "named.out", "", true},
      {"suggested name", "", "attachment; filename=full.png", false},
      {"numbered file", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "sub");
    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::current_path(dir_ / "sub");
    if (c.existing) std::ofstream(c.output) << "before";
    http::Headers headers;
    if (!c.disposition.empty()) headers.Set("Content-Disposition", c.disposition);
    // The body is ten pieces long and the limit is three, so the write fails part way and not at
    // the start.
    GeneratedBody body(10 * kCopyPieceBytes, 1000);
    CheckingWriter out;
    base::Result<std::string> msg;
    {
      // The inner scope lifts the process-wide limit before the checks run, so that it covers the
      // download alone.
      FileSizeLimit limit(3 * kCopyPieceBytes);
      msg = StreamDownload(headers, body, out, c.output, true);
    }
    ASSERT_FALSE(msg);
    // Only the end of the message is matched, because the path in front of it differs between
    // cases and is not known for the numbered file.
    EXPECT_NE(msg.error().message().find(": file too large"), std::string::npos)
        << msg.error().message();
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      left.push_back(e.path().filename().string());
    }
    if (!c.existing) {
      EXPECT_TRUE(left.empty()) << left.front();
    } else {
      ASSERT_EQ(left, std::vector<std::string>{c.output});
      EXPECT_EQ(Read(c.output), "before");
    }
    // Leaves the directory before the next case deletes it.
    std::filesystem::current_path(dir_);
  }
}

// A body of `bytes` handed out `chunk` at a time.
class ChunkedBody : public http::Body {
 public:
  ChunkedBody(std::string bytes, size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  // Gives at most one chunk and then whatever is left: 10 bytes in chunks of 7 arrive as 7, 3 and
  // then 0, which marks the end.
  base::Result<size_t> Read(char* buf, size_t len) override {
    size_t n = std::min({len, chunk_, bytes_.size() - offset_});
    std::memcpy(buf, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  void Close() override {}

 private:
  std::string bytes_;
  size_t chunk_;
  size_t offset_ = 0;
};

TEST_F(DownloadTest, TextOnATerminalIsEscapedPieceByPieceWithoutSplittingCharacters) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pty";
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  tcgetattr(slave, &raw);
  // Raw mode turns off output processing, so the master side receives exactly the bytes that were
  // written.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);

  // Two-byte characters after one byte: the end of the head and most pieces cut a character,
  // which must neither make the body look binary nor show as escapes.
  std::string body = "a";
  // The leading "a" puts each two-byte character at an odd offset, so a cut after an even number
  // of bytes splits one. The text is 80001 bytes long before the escape sequence.
  for (int i = 0; i < 40000; ++i) body += "é";
  body += "\x1b[2J";
  for (int i = 0; i < 1000; ++i) body += "é";
  std::string expected = body;
  // The body holds a single ESC byte, which is to appear as four characters, so the expected text
  // is 3 bytes longer than the 82005 of the body.
  expected.replace(expected.find('\x1b'), 1, "\\x1b");

  std::string shown;
  // The terminal buffers only a small part of the text, so the download would block for good
  // unless another thread reads the master side meanwhile. The thread stops once the expected
  // number of bytes has arrived.
  std::thread reader([&] {
    char buf[4096];
    while (shown.size() < expected.size()) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) break;  // never hang on output that went elsewhere
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<size_t>(n));
    }
  });
  FileWriter terminal(slave, "/dev/tty");
  // Reads of 7 bytes split characters at the source as well, on top of the cuts made by the
  // program's own buffers.
  ChunkedBody chunks(body, 7);
  auto msg = StreamDownload(http::Headers(), chunks, terminal, "", true);
  // Joining first makes it valid to read shown here without a lock and keeps both descriptors open
  // until the reader is done with them. The assertions follow the cleanup, so an early return
  // leaks nothing.
  reader.join();
  close(slave);
  close(master);
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(*msg, "");
  // Compared as a plain condition, so a failure prints two sizes and not 82 KB of text.
  EXPECT_TRUE(shown == expected) << "shown " << shown.size() << " bytes, expected "
                                 << expected.size();
}

}  // namespace
}  // namespace kiv::cli::output
