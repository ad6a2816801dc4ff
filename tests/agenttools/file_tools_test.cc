// The read, write and edit tools as the model sees them: their texts, limits and file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include <kiv/base/work_lease.h>

#include "tool_fixture.h"

namespace kiv::agenttools {
namespace {

// Joins JSON text by hand: `path` goes in unescaped, so it must hold no quote or backslash, and
// `rest` must bring its own leading comma. Input("f.txt", ",\"view_range\":[1]") gives
// {"file_path":"f.txt","view_range":[1]}.
std::string Input(std::string_view path, std::string_view rest = "") {
  return "{\"file_path\":\"" + std::string(path) + "\"" + std::string(rest) + "}";
}

// The PNG signature and 24 zero bytes, 32 bytes in all: enough to be recognised as PNG without
// being a whole picture. Its first byte, 0x89, cannot start a UTF-8 character, so the content can
// never pass as text.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');

class FileToolsTest : public ToolsTest {};

TEST_F(FileToolsTest, ReadRefusals) {
  std::filesystem::create_directories(dir_ / "folder");
  WriteFile(dir_ / "f.txt", "x");
  // f.txt exists, so its two cases are refused for the range alone, which must have exactly two
  // numbers. The text for a missing file has no colon after the tool's name, unlike the others.
  struct Case {
    std::string input, text;
  } cases[] = {
      {"{}", "read: file_path is required"},
      {"[1]", "invalid read input: cannot read a JSON array into the tool's input object"},
      {Input("f.txt", ",\"view_range\":[1]"), "read: view_range must be [start_line, end_line]"},
      {Input("f.txt", ",\"view_range\":[1,2,3]"),
       "read: view_range must be [start_line, end_line]"},
      {Input("folder"), "read: folder is not a regular file"},
      {Input("missing.txt"), "read missing.txt: no such file or directory"},
      {Input("../x"), "read: path \"../x\" is outside the session's working directory"},
  };
  for (const Case& c : cases) {
    CallResult r = Run("read", c.input);
    EXPECT_TRUE(r.is_error) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
}

// Opening a pipe that has no writer blocks by default, so a tool that simply opened the path could
// hang here instead of failing.
TEST_F(FileToolsTest, ReadOfANamedPipeIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(Run("read", Input("pipe")).text, "read: pipe is not a regular file");
}

TEST_F(FileToolsTest, ReadRanges) {
  WriteFile(dir_ / "ab.txt", "a\nb\n");
  WriteFile(dir_ / "five.txt", "1\n2\n3\n4\n5");
  // Lines count from 1, and a start of 0 reads from the first line too. An end of 0 or -1 means
  // the end of the file and keeps its last line feed, while a named end line comes without one:
  // for "a\nb\n", [2, 0] gives "b\n" but [2, 2] gives "b". A range that starts past the end, or
  // ends before it starts, is empty and not an error.
  struct Case {
    std::string file, range, text;
  } cases[] = {
      {"ab.txt", "[2, 2]", "b"},
      {"ab.txt", "[2, 0]", "b\n"},
      {"five.txt", "[5, 3]", ""},
      {"five.txt", "[9, 12]", ""},
      {"five.txt", "[0, 0]", "1\n2\n3\n4\n5"},
      {"five.txt", "[1, -1]", "1\n2\n3\n4\n5"},
      {"five.txt", "[2, 3]", "2\n3"},
  };
  for (const Case& c : cases) {
    CallResult r = Run("read", Input(c.file, ",\"view_range\":" + c.range));
    EXPECT_FALSE(r.is_error) << c.file << c.range << r.text;
    EXPECT_EQ(r.text, c.text) << c.file << c.range;
  }
}

TEST_F(FileToolsTest, LargeTextNeedsARangeAndStreamedRangesMatchInMemoryOnes) {
  std::string big;
  // The loop stops at the first whole line that reaches 200000 bytes, and the resize then cuts to
  // exactly that size, since the refusal below names the byte count.
  for (int i = 1; big.size() < 200'000; ++i) big += "line " + std::to_string(i) + "\n";
  big.resize(200'000);
  WriteFile(dir_ / "big.txt", big);
  CallResult whole = Run("read", Input("big.txt"));
  EXPECT_TRUE(whole.is_error);
  EXPECT_EQ(whole.text,
            "read: big.txt is 200000 bytes, exceeds 110000-byte limit. Use the view_range "
            "parameter to read specific line ranges, e.g. view_range: [1, 500].");
  CallResult head = Run("read", Input("big.txt", ",\"view_range\":[1, 500]"));
  ASSERT_FALSE(head.is_error) << head.text;
  // The same range read from memory, with the limit off.
  env_.max_file_bytes = -1;
  CallResult in_memory = Run("read", Input("big.txt", ",\"view_range\":[1, 500]"));
  EXPECT_EQ(head.text, in_memory.text);
  // Equality alone would also hold if both ways of reading were wrong alike, so the two ends of
  // the text are checked as well.
  EXPECT_TRUE(head.text.starts_with("line 1\nline 2\n"));
  EXPECT_TRUE(head.text.ends_with("line 500"));
}

TEST_F(FileToolsTest, LongLinesOverTheLimitInARange) {
  WriteFile(dir_ / "long.txt", std::string(120'000, 'x') + "\nshort\n");
  EXPECT_EQ(Run("read", Input("long.txt", ",\"view_range\":[1, 1]")).text,
            "read: line 1 of long.txt alone exceeds 110000-byte limit. The read tool cannot "
            "return part of a line, so view_range cannot narrow this further.");
  EXPECT_EQ(Run("read", Input("long.txt", ",\"view_range\":[1, 2]")).text,
            "read: view_range [1, 2] of long.txt exceeds 110000-byte limit. Narrow the "
            "view_range to read a smaller portion.");
  CallResult second = Run("read", Input("long.txt", ",\"view_range\":[2, 2]"));
  EXPECT_FALSE(second.is_error);
  EXPECT_EQ(second.text, "short");
}

// The extension and the content both matter. Text named .png is read as text, and PNG bytes named
// .pdf come back as image/png, so the content settles the type. The same bytes named .bin are
// refused, because that extension is not one of a media file.
TEST_F(FileToolsTest, MediaIsRecognisedByContentAndNamedByIt) {
  WriteFile(dir_ / "photo.png", "just text");
  WriteFile(dir_ / "scan.pdf", kPNG);
  WriteFile(dir_ / "photo.bin", kPNG);
  WriteFile(dir_ / "doc.pdf", "%PDF-1.4 body");

  CallResult text = Run("read", Input("photo.png"));
  EXPECT_FALSE(text.is_error);
  EXPECT_EQ(text.text, "just text");

  CallResult image = Run("read", Input("scan.pdf"));
  ASSERT_FALSE(image.is_error) << image.text;
  ASSERT_EQ(image.blocks.size(), 1u);
  // These are assertions that stop the test, because the next lines follow the pointers.
  ASSERT_TRUE(image.blocks[0].of_image);
  ASSERT_TRUE(image.blocks[0].of_image->source.of_base64);
  EXPECT_EQ(image.blocks[0].of_image->source.of_base64->media_type, "image/png");

  CallResult pdf = Run("read", Input("doc.pdf"));
  ASSERT_EQ(pdf.blocks.size(), 1u);
  ASSERT_TRUE(pdf.blocks[0].of_document);
  // The base64 form of the whole file: its 13 bytes make 20 characters, the last two of them
  // padding.
  EXPECT_EQ(pdf.blocks[0].of_document->source.of_base64->data, "JVBERi0xLjQgYm9keQ==");

  EXPECT_EQ(Run("read", Input("photo.bin")).text,
            "read: photo.bin: not valid UTF-8 text, and not a PNG, JPEG, GIF, WebP or PDF file "
            "with its usual extension. The view_range parameter can still read lines that are "
            "valid UTF-8.");
  EXPECT_EQ(Run("read", Input("scan.pdf", ",\"view_range\":[1, 2]")).text,
            "read: view_range is not supported for image/PDF files");
}

TEST_F(FileToolsTest, ImageLimits) {
  // The signature's size is taken off the filler, so the file is exactly 4000000 bytes. The limit
  // in the message counts bytes of the file, not of its base64 form, which is a third longer.
  WriteFile(dir_ / "huge.png", kPNG + std::string(4'000'000 - kPNG.size(), 'x'));
  EXPECT_EQ(Run("read", Input("huge.png")).text,
            "read: huge.png is 4000000 bytes, exceeds 3932160-byte limit for image/PDF files.");
  // Turns the media limit off. The read then succeeds although the file is far above the 110000
  // bytes allowed for text, so that default does not apply to media.
  env_.max_image_base64_bytes = -1;
  CallResult ok = Run("read", Input("huge.png"));
  EXPECT_FALSE(ok.is_error);
  ASSERT_EQ(ok.blocks.size(), 1u);
  EXPECT_TRUE(ok.blocks[0].of_image);
  // A smaller positive file limit caps media too.
  env_.max_file_bytes = 1000;
  EXPECT_EQ(Run("read", Input("huge.png")).text,
            "read: huge.png is 4000000 bytes, exceeds 1000-byte limit for image/PDF files.");
}

TEST_F(FileToolsTest, WriteCreatesFoldersAndSetsModes) {
  const mode_t old_mask = ::umask(0);  // the file's mode must not depend on the mask
  // Neither folder exists yet. With the mask at 0, the modes checked below are the ones the tool
  // itself asks for: 0700 for a folder, 0600 for a file.
  CallResult r = Run("write", Input("new/sub/f.txt", ",\"content\":\"hello\""));
  ::umask(old_mask);
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(r.text, "wrote 5 bytes to new/sub/f.txt");
  EXPECT_EQ(ReadAll(dir_ / "new/sub/f.txt"), "hello");
  EXPECT_EQ(ModeOf(dir_ / "new/sub/f.txt"), 0600u);
  EXPECT_EQ(ModeOf(dir_ / "new"), 0700u);

  WriteFile(dir_ / "run.sh", "old");
  ::chmod((dir_ / "run.sh").c_str(), 0755);
  // Empty content is a valid write that empties the file. An existing file keeps its own mode,
  // here 0755, instead of getting the 0600 of a new one.
  EXPECT_FALSE(Run("write", Input("run.sh", ",\"content\":\"\"")).is_error);
  EXPECT_EQ(ModeOf(dir_ / "run.sh"), 0755u);
  EXPECT_EQ(ReadAll(dir_ / "run.sh"), "");
  // No temporary file is left beside the targets.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".agenttoolset-")) << e.path();
  }
}

TEST_F(FileToolsTest, WriteRefusals) {
  std::filesystem::create_directories(dir_ / "ro");
  // The folder lies inside the working directory, so only its place in this list can cause the
  // refusal.
  env_.read_only_roots = {dir_ / "ro"};
  struct Case {
    std::string input, text;
  } cases[] = {
      {"{\"content\":\"x\"}", "write: file_path is required"},
      {"{\"file_path\":3}",
       "invalid write input: cannot read a JSON number into the text member \"file_path\""},
      {Input("ro/f", ",\"content\":\"x\""),
       "write: ro/f is inside read-only directory " + (dir_ / "ro")},
  };
  for (const Case& c : cases) {
    CallResult r = Run("write", c.input);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(FileToolsTest, MemoryHookThatTakesTheWriteLeavesTheDiskAlone) {
  std::string seen_path, seen_content;
  // Starts as true so that the last check on it fails if the hook is never called.
  bool had_expected = true;
  base::worklease::Lease lease;
  // A result of true means that the hook has taken the write: the tool reports success as usual
  // and creates no file. The arguments are copied out because the view is only sure to be valid
  // during the call.
  lease.write_memory_file = [&](const base::Context&, const std::string& path,
                                std::string_view content,
                                std::optional<std::string_view> expected) -> base::Result<bool> {
    seen_path = path;
    seen_content = content;
    // A plain write passes no expected content.
    had_expected = expected.has_value();
    return true;
  };
  base::Context ctx = base::worklease::NewContext(base::Context::Background(), lease);
  CallResult r = Call(tool("write"), Input("mem.md", ",\"content\":\"note\""), ctx);
  EXPECT_EQ(r.text, "wrote 4 bytes to mem.md");
  EXPECT_EQ(seen_path, dir_ / "mem.md");
  EXPECT_EQ(seen_content, "note");
  EXPECT_FALSE(had_expected);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mem.md"));

  lease.write_memory_file = [](const base::Context&, const std::string&, std::string_view,
                               std::optional<std::string_view>) -> base::Result<bool> {
    // A failure of the hook fails the call, its message following the tool's name and the path.
    return base::Fail("the change was not saved to the memory store");
  };
  // The context is made again so that the next call gets the changed hook.
  ctx = base::worklease::NewContext(base::Context::Background(), lease);
  EXPECT_EQ(Call(tool("write"), Input("mem.md", ",\"content\":\"x\""), ctx).text,
            "write: mem.md: the change was not saved to the memory store");
}

TEST_F(FileToolsTest, EditTextsAndLimits) {
  WriteFile(dir_ / "two.txt", "a-x-a");
  // The cases run in order on one file, and the one that succeeds must stay last: it removes each
  // "a" that the first case counts. The third case also names a path outside the working
  // directory, yet the missing old_string is what gets reported.
  struct Case {
    std::string input, text;
    bool is_error;
  } cases[] = {
      {Input("two.txt", ",\"old_string\":\"a\",\"new_string\":\"b\""),
       "edit: old_string appears 2 times in two.txt (must be unique)", true},
      {Input("two.txt", ",\"old_string\":\"zz\",\"new_string\":\"b\""),
       "edit: old_string not found in two.txt", true},
      {Input("../outside", ",\"new_string\":\"b\""), "edit: old_string is required", true},
      {"{\"old_string\":\"a\"}", "edit: file_path is required", true},
      {Input("two.txt", ",\"old_string\":\"a\",\"new_string\":\"b\",\"replace_all\":true"),
       "edited two.txt (2 replacement(s))", false},
  };
  for (const Case& c : cases) {
    CallResult r = Run("edit", c.input);
    EXPECT_EQ(r.is_error, c.is_error) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
  EXPECT_EQ(ReadAll(dir_ / "two.txt"), "b-x-b");
}

TEST_F(FileToolsTest, EditSizeLimits) {
  WriteFile(dir_ / "big.txt", std::string(300'000, 'a'));
  EXPECT_EQ(Run("edit", Input("big.txt", ",\"old_string\":\"a\",\"new_string\":\"b\"")).text,
            "edit: big.txt is 300000 bytes, exceeds 262144-byte limit. The edit tool loads the "
            "whole file and cannot modify a file this large.");

  // Two replacements of 3 bytes by 100 give 262000 - 6 + 200 = 262194 bytes, 50 over the limit,
  // though the file itself is under it.
  std::string body(262'000, '.');
  body.replace(0, 3, "XYZ");
  body.replace(1000, 3, "XYZ");
  WriteFile(dir_ / "grow.txt", body);
  const std::string grow = Input("grow.txt", ",\"old_string\":\"XYZ\",\"new_string\":\"" +
                                                 std::string(100, 'n') + "\",\"replace_all\":true");
  EXPECT_EQ(Run("edit", grow).text,
            "edit: 2 replacements would make grow.txt 262194 bytes, exceeds 262144-byte limit.");
  // A single replacement is not size-tested.
  body.replace(1000, 3, "...");
  WriteFile(dir_ / "grow.txt", body);
  // One replacement gives 262000 - 3 + 200 = 262197 bytes, which is over the limit and still
  // written.
  CallResult one = Run("edit", Input("grow.txt", ",\"old_string\":\"XYZ\",\"new_string\":\"" +
                                                     std::string(200, 'n') + "\""));
  EXPECT_EQ(one.text, "edited grow.txt (1 replacement(s))");
  EXPECT_EQ(ReadAll(dir_ / "grow.txt").size(), 262'197u);

  env_.max_file_bytes = -1;
  EXPECT_FALSE(Run("edit", Input("big.txt",
                                 ",\"old_string\":\"aaa\",\"new_string\":\"b\","
                                 "\"replace_all\":true"))
                   .is_error);
}

TEST_F(FileToolsTest, EditKeepsTheFileMode) {
  WriteFile(dir_ / "x.sh", "echo a");
  ::chmod((dir_ / "x.sh").c_str(), 0750);
  // The text "echo a" holds a single "a", so the edit needs no replace_all.
  EXPECT_FALSE(Run("edit", Input("x.sh", ",\"old_string\":\"a\",\"new_string\":\"b\"")).is_error);
  EXPECT_EQ(ModeOf(dir_ / "x.sh"), 0750u);
  EXPECT_EQ(ReadAll(dir_ / "x.sh"), "echo b");
}

TEST_F(FileToolsTest, RetiredSwitchRefusesAllSixToolsBeforeReadingInput) {
  env_.unrestricted_paths = true;
  for (const auto& t : tools_) {
    // One input serves all the tools. It lacks the old_string that edit requires, yet edit gives
    // the same text as the rest, which shows that the switch is tested first.
    CallResult r = Call(*t, "{\"command\":\"true\",\"file_path\":\"a\",\"pattern\":\"a\"}");
    EXPECT_TRUE(r.is_error) << t->Name();
    EXPECT_EQ(r.text,
              "agenttoolset: UnrestrictedPaths is no longer supported; remove it and list any "
              "extra directories the file tools may reach in AllowedRoots");
  }
}

TEST(ToolsetTest, SixToolsInOrderWithTheirSchemas) {
  // Declared before the list so that it is destroyed after it, as the tools are made with its
  // address.
  AgentToolContext env;
  ToolList tools = BetaAgentToolset20260401(&env);
  std::vector<std::string> names;
  for (auto& t : tools) names.push_back(t->Name());
  // The order is part of the contract: callers pick tools by index, as the bash tests do with 0
  // for bash and 1 for read.
  EXPECT_EQ(names, (std::vector<std::string>{"bash", "read", "write", "edit", "glob", "grep"}));
  // Nothing is required of bash, since a call may hold restart without a command.
  EXPECT_FALSE(tools[0]->InputSchema().required.has_value());
  EXPECT_EQ(*tools[3]->InputSchema().required,
            (std::vector<std::string>{"file_path", "old_string", "new_string"}));
  std::string schema;
  ASSERT_TRUE(tools[1]->InputSchema().AppendJSON(&schema));
  EXPECT_NE(schema.find("\"type\":\"object\""), std::string::npos);
  EXPECT_NE(schema.find("[start_line, end_line] 1-indexed inclusive"), std::string::npos);
  CloseAll(tools);
}

}  // namespace
}  // namespace kiv::agenttools
