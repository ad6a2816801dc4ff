// The roff page of the fixture tree, and @manpages writing it to disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/manpage/gzip.h"
#include "cli/manpage/manpage.h"
#include "cli/version.h"
#include "completion_fixture.h"

namespace {

using kiv::completion_fixture::RunKiv;

// Uses the same command tree, section, release date and environment list as the command is
// expected to use, so its result can be compared byte for byte with the files written by
// @manpages.
std::string Page() {
  auto env = kiv::cli::manpage::EnvironmentVariables(kiv::completion_fixture::kRoot.help_footer);
  return kiv::cli::manpage::ManPage(kiv::completion_fixture::kRoot, 1, kiv::cli::kReleaseDate, env);
}

// Checks the order of the sections as well as their presence, using marks that each appear in roff
// form with escaped hyphens.
TEST(ManPage, SectionsInOrder) {
  std::string page = Page();
  size_t last = 0;
  std::string title = ".TH \"kiv\" \"1\" \"" + std::string(kiv::cli::kReleaseDate) + "\"";
  for (std::string_view mark : std::initializer_list<std::string_view>{
           title, ".SH NAME\nkiv \\- CLI for testing\n", ".SH SYNOPSIS",
           "[\\-\\-debug]\n[\\-\\-format]=[\\fIvalue\\fP]\n", "kiv [GLOBAL OPTIONS]",
           ".SH GLOBAL OPTIONS", ".SH COMMANDS", ".SS \"messages\"", ".SS \"messages create\"",
           ".SS \"messages:batches list\"", ".SS \"models, mdl\"", ".SH ENVIRONMENT"}) {
    // The search starts at the previous match, so a mark that occurs only earlier in the page
    // gives npos and fails.
    size_t at = page.find(mark, last);
    ASSERT_NE(at, std::string::npos) << mark;
    last = at;
  }
}

TEST(ManPage, FlagsAndTexts) {
  std::string page = Page();
  // Names with their aliases, placeholder, defaults; a usage's paragraphs stay in the entry.
  EXPECT_NE(
      page.find(".TP\n\\fB\\-\\-raw\\-output\\fP, \\fB\\-r\\fP\nPrint strings\nwithout quotes.\n"),
      std::string::npos);
  // A flag that takes a value shows its placeholder after an equals sign, and the default is
  // appended to the usage text.
  EXPECT_NE(page.find("\\fB\\-\\-format\\fP=\\fIvalue\\fP\nThe format for displaying response data "
                      "(default: auto)\n"),
            std::string::npos);
  // The paragraph break in the usage becomes .IP, which keeps the second paragraph indented under
  // the flag. A plain paragraph request would end the entry. The "(required)" note follows the
  // last paragraph, not the first.
  EXPECT_NE(page.find("\\fB\\-\\-model\\fP=\\fIvalue\\fP\nThe model.\n.IP\nSee the models list. "
                      "(required)\n"),
            std::string::npos);
  EXPECT_NE(page.find(".TP\n\\fB\\-\\-metadata.user\\-id\\fP=\\fIvalue\\fP\nThe user.\n"),
            std::string::npos);
  // Hidden commands and flags stay out.
  for (std::string_view hidden : {"secret\\-flag", "hidden\\-opt", "beta:internal", "@manpages",
                                  "__complete", "@completion"}) {
    // The hyphenated names are searched for in their escaped form, because a plain "secret-flag"
    // would not match even if the flag had been printed.
    EXPECT_EQ(page.find(hidden), std::string::npos) << hidden;
  }
}

TEST(ManPage, EnvironmentIsSortedAndEscaped) {
  std::string page = Page();
  // Matching the end of the page also proves that ENVIRONMENT is the last section. A backslash in
  // a description has to appear as \e, since roff would otherwise read it as the start of an
  // escape.
  EXPECT_TRUE(
      page.ends_with(".SH ENVIRONMENT\n"
                     "\\fBFORCE_COLOR\\fP: Color \\e always\n"
                     ".PP\n\\fBPAGER\\fP: The pager\n"
                     ".PP\nA variable that sets a flag is shown beside that flag in "
                     "\\-\\-help.\n"))
      << page.substr(page.rfind(".SH"));
}

TEST(ManPage, TextCannotReadAsRequests) {
  // A dot or an apostrophe at the start of a line makes roff read the line as a request. The
  // zero-width \& in front turns it back into text, and this has to happen after each newline, not
  // just at the start of the string.
  EXPECT_EQ(kiv::cli::manpage::RoffText(".so /etc/passwd\n'br\nback\\slash"),
            "\\&.so /etc/passwd\n\\&'br\nback\\eslash");
  // Inside a line both characters are ordinary and stay unchanged.
  EXPECT_EQ(kiv::cli::manpage::RoffText("a.b 'c'"), "a.b 'c'");
}

// Unpacks one complete gzip stream in a single inflate call. The output buffer is fixed at 1 MiB,
// so a longer text would not reach Z_STREAM_END and the expectation would fail.
std::string Gunzip(const std::string& data) {
  z_stream s{};
  // 15 is the largest window, and adding 16 makes zlib accept only a gzip header and trailer.
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  // Cuts the zero-filled buffer down to the bytes that were really produced.
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

TEST(ManPage, GzipRoundTrips) {
  std::string text = Page();
  auto packed = kiv::cli::manpage::Gzip(text);
  ASSERT_TRUE(packed);
  ASSERT_GT(packed->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*packed)[0]), 0x1f);
  EXPECT_EQ(Gunzip(*packed), text);
  // Empty input still has to give a valid gzip stream, with header and trailer, that unpacks to
  // nothing.
  EXPECT_EQ(Gunzip(kiv::cli::manpage::Gzip("").value()), "");
}

class ManpagesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders. Clearing the folder first covers leftovers of an earlier process with the same id.
    dir_ = std::filesystem::temp_directory_path() /
           ("kiv-manpages-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Out() const { return (dir_ / "out").string(); }
  bool Exists(const char* name) const { return std::filesystem::exists(dir_ / "out/man1" / name); }
  std::string Read(const char* name) const {
    std::ifstream in(dir_ / "out/man1" / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::filesystem::path dir_;
};

// The compressed page is on by default and --text adds the plain one beside it. With --gzip=false
// alone neither file is written, yet the command succeeds and prints its usual message.
TEST_F(ManpagesCommand, WhichFilesAreWritten) {
  struct Case {
    std::vector<std::string> flags;
    bool gz, text;
  } cases[] = {
      {{}, true, false},
      {{"--text"}, true, true},
      {{"--text", "--gzip=false"}, false, true},
      {{"--gzip=false"}, false, false},
      {{"-z"}, true, false},
  };
  for (const Case& c : cases) {
    // Without this, a file left by the previous case could pass for one written by this case.
    std::filesystem::remove_all(dir_ / "out");
    std::vector<std::string> args{"@manpages", "-o", Out()};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto o = RunKiv(args);
    ASSERT_TRUE(o.status) << o.status.error().message();
    EXPECT_EQ(o.out, "Wrote manpages to " + Out() + "\n");
    EXPECT_EQ(Exists("kiv.1.gz"), c.gz) << args.size();
    EXPECT_EQ(Exists("kiv.1"), c.text) << args.size();
  }
  // Relies on the last case of the table being one that leaves a compressed page behind.
  EXPECT_EQ(Read("kiv.1.gz").substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(Gunzip(Read("kiv.1.gz")), Page());
  struct stat st;
  ASSERT_EQ(stat((dir_ / "out/man1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~umask(umask(0)));
}

TEST_F(ManpagesCommand, ReplacesEarlierContents) {
  std::filesystem::create_directories(dir_ / "out/man1");
  // The old file is larger than the page, so writing over it without truncating would leave a tail
  // of x characters.
  std::ofstream(dir_ / "out/man1/kiv.1") << std::string(1 << 20, 'x');
  ASSERT_TRUE(RunKiv({"@manpages", "--output", Out(), "--text"}).status);
  EXPECT_EQ(Read("kiv.1"), Page());
}

TEST_F(ManpagesCommand, DefaultFolderIsManInTheWorkingDirectory) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto o = RunKiv({"@manpages"});
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // process inside a folder that TearDown deletes.
  std::filesystem::current_path(old);
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out, "Wrote manpages to man\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "man/man1/kiv.1.gz"));
}

TEST_F(ManpagesCommand, UnwritableFolderFails) {
  // A file where the folder man1 should be.
  std::filesystem::create_directories(dir_ / "out");
  std::ofstream(dir_ / "out/man1") << "";
  auto o = RunKiv({"@manpages", "-o", Out()});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.exit_status(), 1);
  // The error names the page that could not be opened, not the file that stands in the folder's
  // place.
  EXPECT_EQ(o.status.error().message(), "open " + Out() + "/man1/kiv.1.gz: not a directory");
}

}  // namespace
