// Downloads: sniffing, Content-Disposition, file naming and where the body goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cli/output/download.h"
#include "cli/output/media_type.h"
#include "cli/output/sniff.h"

namespace cli::output {
namespace {

using namespace std::literals;

const std::string kPNG = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s;
const std::string kPDF = "%PDF-1.7\n\xe2\xe3\xcf\xd3\n";
const std::string kZIP = "PK\x03\x04\x14\0\0\0"s;

TEST(SniffTest, ContentTypes) {
  struct Case {
    const char* name;
    std::string body;
    std::string type;
  };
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
    if (!m) continue;
    auto it = m->params.find("filename");
    EXPECT_EQ(it == m->params.end() ? "" : it->second, c.filename) << c.header;
  }
}

TEST(DownloadNameTest, SuggestedNamesStayInTheCurrentDirectory) {
  EXPECT_EQ(DownloadFilename("chart.png"), "chart.png");
  EXPECT_EQ(DownloadFilename("../../etc/passwd"), "passwd");
  EXPECT_EQ(DownloadFilename("/abs/dir/"), "dir");
  EXPECT_EQ(DownloadFilename(""), ".");
  EXPECT_EQ(DownloadFilename("///"), "/");
  EXPECT_EQ(DownloadFilename("evil\x1b[2J.txt"), "evil\\x1b[2J.txt");
  EXPECT_EQ(GuessExtension(kPDF), ".pdf");
  EXPECT_EQ(GuessExtension("\x01\x02 binary"), ".bin");
}

// Runs each test in a fresh temporary directory.
class DownloadTest : public ::testing::Test {
 protected:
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
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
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
  auto msg = WriteDownload(Disposition("attachment; filename=chart.png"), kPNG, out, "", true);
  ASSERT_TRUE(msg) << msg.error().message();
  EXPECT_EQ(*msg, "Wrote output to: chart.png");
  EXPECT_EQ(Read("chart.png"), kPNG);
  EXPECT_EQ(Mode("chart.png"), 0644);
  EXPECT_EQ(out.text(), "");
}

TEST_F(DownloadTest, ExistingFileIsNeverOverwritten) {
  std::ofstream("chart.png") << "mine";
  StringWriter out;
  auto msg = WriteDownload(Disposition("attachment; filename=chart.png"), kPNG, out, "", true);
  ASSERT_TRUE(msg);
  EXPECT_EQ(Read("chart.png"), "mine");
  std::string name = msg->substr(std::string("Wrote output to: ").size());
  EXPECT_TRUE(name.starts_with("./chart-")) << name;
  EXPECT_TRUE(name.ends_with(".png")) << name;
  EXPECT_EQ(Read(name), kPNG);
  EXPECT_EQ(Mode(name), 0600);
}

TEST_F(DownloadTest, NamesFromTheContentType) {
  StringWriter out;
  auto pdf = WriteDownload(http::Headers(), kPDF, out, "", true);
  ASSERT_TRUE(pdf);
  EXPECT_TRUE(pdf->starts_with("Wrote output to: ./file-")) << *pdf;
  EXPECT_TRUE(pdf->ends_with(".pdf")) << *pdf;

  std::ofstream("report") << "taken";
  auto zip = WriteDownload(Disposition("attachment; filename=report"), kZIP, out, "", true);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->starts_with("Wrote output to: ./report-")) << *zip;
  EXPECT_TRUE(zip->ends_with(".zip")) << *zip;

  auto up = WriteDownload(Disposition("attachment; filename=\"../up.png\""), kPNG, out, "", true);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, "Wrote output to: up.png");
  EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "up.png"));

  // A hidden name is never created as such.
  auto hidden =
      WriteDownload(Disposition("attachment; filename=.bash_profile"), kPNG, out, "", true);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(std::filesystem::exists(".bash_profile"));
  EXPECT_TRUE(hidden->starts_with("Wrote output to: ./-")) << *hidden;
  EXPECT_TRUE(hidden->ends_with(".bash_profile")) << *hidden;
}

TEST_F(DownloadTest, WhereTheBodyGoes) {
  StringWriter out;
  // Text goes to the output even on a terminal.
  auto text = WriteDownload(http::Headers(), "{\"a\":1}", out, "", true);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_EQ(out.text(), "{\"a\":1}");

  // Binary into a pipe passes unchanged (no terminal anywhere in this test run).
  if (!isatty(1)) {
    StringWriter piped;
    auto bin = WriteDownload(http::Headers(), kPNG, piped, "", false);
    ASSERT_TRUE(bin);
    EXPECT_EQ(piped.text(), kPNG);
    StringWriter dash;
    ASSERT_TRUE(WriteDownload(http::Headers(), kPNG, dash, "-", true));
    EXPECT_EQ(dash.text(), kPNG);
  }

  // An explicit path replaces the file and the message repeats the path as typed.
  std::ofstream("out.bin") << "old contents that are longer";
  auto named = WriteDownload(http::Headers(), kPNG, out, "./out.bin", true);
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, "Wrote output to: ./out.bin");
  EXPECT_EQ(Read("out.bin"), kPNG);

  auto bad = WriteDownload(http::Headers(), kPNG, out, "no/such/dir/x", true);
  ASSERT_FALSE(bad);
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

}  // namespace
}  // namespace cli::output
