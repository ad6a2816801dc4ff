/*
 * Feeds "@path" style references and bare file paths through the embedding functions and checks
 * what replaces them. Each test builds a Value tree, writes the files it needs to the scratch
 * folder, and passes a StdinHolder that supplies fixed text or a refusal in place of the real
 * standard input. Several tests run on both the tree as built and its AsPiped form, since the two
 * representations must give equal results. A holder yields its text once, so the loops that embed
 * build a new one per pass. The closing part checks how flags declared as file inputs lead to the
 * member sets that mark bare paths.
 */
#include <gtest/gtest.h>

#include <kiv/json/base64.h>

#include "cli/reqenc/file_refs.h"
#include "cli/reqenc/mime_types.h"
#include "cli/requestflag/yaml_value.h"
#include "reqenc_fixture.h"

namespace kiv::reqenc {
namespace {

using json::List;
using json::Object;
using json::Value;

// The callback owns a copy of the text, so the holder does not depend on the caller's string.
StdinHolder Stdin(std::string text) {
  return StdinHolder::Holding([text](std::string& out) -> base::Status {
    out += text;
    return {};
  });
}

// The value as piped data reads it: its collections below the root packed, not trees.
Value AsPiped(const Value& tree) {
  // JSON text reads as YAML, so the tree's JSON form can go straight to the decoder.
  auto read = requestflag::DecodeYaml(json::ToJson(tree).value(), requestflag::YamlTarget::kAny,
                                      requestflag::YamlSource::kDocument);
  // A failed decode is recorded and an empty Value returned; ASSERT_TRUE is not possible in a
  // function that returns a value.
  EXPECT_TRUE(read) << read.error().message();
  return read ? std::move(*read) : Value();
}

// SetUp runs per test, so each test has its own folder and file names can be reused between tests.
class FileRefsTest : public ScratchDir {};

TEST_F(FileRefsTest, TextStyleReferences) {
  std::string text = Write("notes.txt", "hello\n");
  std::string png = Write("pic.png", kPng);
  // The length 18 is 16 characters of text plus 0xFF and 0xFE, two bytes that cannot occur in
  // UTF-8. A file that merely starts like text must still be treated as binary.
  std::string bad_utf8 = Write("odd.txt", std::string("plain text then \xff\xfe", 18));
  struct Case {
    std::string value, want;
  } cases[] = {
      {"@" + text, "hello\n"},
      {"@" + png, json::Base64Encode(kPng)},
      {"@data://" + text, json::Base64Encode("hello\n")},
      {"@file://" + png, kPng},
      {"@" + bad_utf8, json::Base64Encode(std::string("plain text then \xff\xfe", 18))},
      {"@someone", "@someone"},    // no file of that name, no "." or "/": a literal
      {"\\@" + text, "@" + text},  // the escape drops only the backslash
      {"@", "@"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    StdinHolder holder = Stdin("");
    auto out = EmbedFiles(Value(Object{{"v", c.value}}), {}, holder);
    ASSERT_TRUE(out) << c.value << ": " << out.error().message();
    EXPECT_EQ(out->AsObject().at("v").AsString(), c.want) << c.value;
  }
}

TEST_F(FileRefsTest, MissingPathsFail) {
  for (std::string value : {"@dir/none.txt", "@none.txt", "@data://none", "@file://none"}) {
    StdinHolder holder = Stdin("");
    auto out = EmbedFiles(Value(Object{{"v", value}}), {}, holder);
    ASSERT_FALSE(out) << value;
    EXPECT_NE(out.error().message().find("no such file or directory"), std::string::npos);
  }
}

TEST_F(FileRefsTest, EmbedsInsideListsAndObjectsButNotOtherValues) {
  std::string text = Write("a.txt", "A");
  // The number and the boolean must come through unchanged, and the escape must lose its backslash
  // inside a list too.
  Value tree(Object{{"l", List{"@" + text, 5, true}},
                    {"o", Object{{"deep", "@" + text}}},
                    {"plain", List{Object{{"k", "v"}}, "\\@x"}}});
  for (const Value& in : {tree, AsPiped(tree)}) {
    StdinHolder holder = Stdin("");
    auto out = EmbedFiles(in, {}, holder);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, Value(Object{{"l", List{"A", 5, true}},
                                 {"o", Object{{"deep", "A"}}},
                                 {"plain", List{Object{{"k", "v"}}, "@x"}}}));
  }
}

TEST_F(FileRefsTest, FileInputPathsAreReadWithoutAt) {
  std::string text = Write("in.txt", "contents");
  Value tree(Object{{"doc", text}, {"docs", List{text, 1}}, {"empty", ""}, {"other", text}});
  for (const Value& in : {tree, AsPiped(tree)}) {
    StdinHolder holder = Stdin("");
    // Only listed members hold bare paths: "docs" has its text item read and its number kept,
    // "empty" stays "" instead of failing, and "other" keeps the path as text.
    auto out = EmbedFiles(in, PathMembers{"doc", "docs", "empty"}, holder);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(
        *out,
        Value(Object{
            {"doc", "contents"}, {"docs", List{"contents", 1}}, {"empty", ""}, {"other", text}}));
  }
}

TEST_F(FileRefsTest, StandardInputIsReadOnce) {
  StdinHolder holder = Stdin("piped");
  // Both references name standard input under different spellings, so the second one fails the
  // whole call instead of embedding an empty text.
  auto out = EmbedFiles(Value(Object{{"a", "@-"}, {"b", "@/dev/stdin"}}), {}, holder);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "stdin has already been read by another parameter; it can only be read once");

  StdinHolder once = Stdin("piped");
  auto first = EmbedFiles(Value(Object{{"a", "@file://-"}}), {}, once);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->AsObject().at("a").AsString(), "piped");

  // This holder refuses from the first read, and its reason ends up in the error message.
  StdinHolder refused = StdinHolder::Unavailable("stdin was already consumed by --api-key-stdin");
  auto denied = EmbedFiles(Value(Object{{"a", "@-"}}), {}, refused);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "cannot read from stdin: stdin was already consumed by --api-key-stdin");
}

TEST(ReadsStdinTest, Table) {
  struct Case {
    Value value;
    PathMembers paths;
    bool want;
  } cases[] = {
      {Value(Object{{"a", "@-"}}), {}, true},
      {Value(Object{{"a", "@data://-"}}), {}, true},
      {Value(Object{{"a", "@file:///dev/fd/0"}}), {}, true},
      {Value(Object{{"a", "@data://file://-"}}), {}, true},
      {Value(Object{{"a", "\\@-"}}), {}, false},
      {Value(Object{{"a", "-"}}), {}, false},
      {Value(Object{{"a", "-"}}), {"a"}, true},
      {Value(Object{{"a", List{"x", "/dev/stdin"}}}), {"a"}, true},
      {Value(Object{{"a", Object{{"b", List{"@-"}}}}}), {}, true},
      {Value(Object{{"a", "@x.txt"}}), {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadsStdin(c.value, c.paths), c.want) << json::ToJson(c.value).value();
    // Nested collections are packed in this form, so a reference such as the "@-" in the list
    // under "b" must be found there as well.
    EXPECT_EQ(ReadsStdin(AsPiped(c.value), c.paths), c.want) << json::ToJson(c.value).value();
  }
}

TEST_F(FileRefsTest, UploadsBecomeFileNodes) {
  std::string pdf = Write("report.pdf", "%PDF-1");
  // Empty lists and objects before an upload take fewer index slots than full ones.
  Value tree(Object{{"a", List{}},
                    {"b", Object{}},
                    {"file", "@" + pdf},
                    {"in", "@-"},
                    {"list", List{List{}, Object{}, "@" + pdf}},
                    {"name", "\\@x"},
                    {"user", "@nobody"}});
  for (const Value& in : {tree, AsPiped(tree)}) {
    StdinHolder holder = Stdin("from stdin");
    auto body = EmbedUploads(in, {}, holder);
    ASSERT_TRUE(body) << body.error().message();
    json::View root = body->doc.root();
    // Uploads are looked up by document node, and a node without one gives nullptr. An upload
    // filed under a neighbouring slot would fail this check or the next.
    EXPECT_EQ(body->files.At(root.Get("a")), nullptr);
    ASSERT_NE(body->files.At(root.Get("list")[2]), nullptr);
    EXPECT_EQ(body->files.At(root.Get("list")[2])->filename, "report.pdf");
    const json::FormFile* file = body->files.At(root.Get("file"));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "report.pdf");
    EXPECT_EQ(file->content_type, "application/pdf");
    std::string bytes;
    ASSERT_TRUE(file->read(bytes));
    EXPECT_EQ(bytes, "%PDF-1");

    const json::FormFile* in = body->files.At(root.Get("in"));
    ASSERT_NE(in, nullptr);
    // Standard input has no path to take a name from, so the name is absent, not empty.
    EXPECT_FALSE(in->filename.has_value());
    EXPECT_EQ(root.Get("name").String(), "@x");
    EXPECT_EQ(root.Get("user").String(), "@nobody");
    EXPECT_EQ(body->files.At(root.Get("user")), nullptr);
  }
}

TEST_F(FileRefsTest, UploadErrors) {
  StdinHolder holder = Stdin("");
  auto missing = EmbedUploads(Value(Object{{"f", "@file://nothing"}}), {}, holder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open nothing: no such file or directory");
  auto path = EmbedUploads(Value(Object{{"f", "nothing"}}), {"f"}, holder);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "open nothing: no such file or directory");
}

// Extensions match in either letter case, and an unknown or empty one gives "" and not a fallback
// type.
TEST(TypeByExtensionTest, KnownTypes) {
  EXPECT_EQ(TypeByExtension(".pdf"), "application/pdf");
  EXPECT_EQ(TypeByExtension(".PNG"), "image/png");
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".no-such-extension"), "");
  EXPECT_EQ(TypeByExtension(""), "");
}

}  // namespace
}  // namespace kiv::reqenc

namespace kiv::reqenc {
namespace {

using cli::FlagSpec;
using cli::ValueKind;

// One file flag for each of body, query and header, one more that stays unset, and "title", which
// is no file input and so must not be marked.
constexpr FlagSpec kFileFlags[] = {
    {.name = "file", .file_input = true, .body_path = "file"},
    {.name = "doc", .file_input = true, .query_path = "doc"},
    {.name = "key-file", .file_input = true, .header_path = "x-key"},
    {.name = "attachment", .file_input = true, .body_path = "attachment"},
    {.name = "title", .body_path = "title"},
};

TEST(MarkFileInputsTest, DestinationsOfFileInputFlags) {
  requestflag::FlagSet flags(kFileFlags);
  ASSERT_TRUE(flags.PreParse());
  ASSERT_TRUE(flags.Find("file")->Set("a.txt"));
  ASSERT_TRUE(flags.Find("doc")->Set("-"));
  ASSERT_TRUE(flags.Find("key-file")->Set(""));  // an empty path marks nothing
  ASSERT_TRUE(flags.Find("title")->Set("t"));
  requestflag::RequestContents contents = requestflag::ExtractRequestContents(flags);
  // Piped data may carry a file-input member the flag did not set.
  contents.body.AsObject()["attachment"] = Value("b.txt");
  // Marks depend on the extracted contents as well as the flags, so this call comes after the
  // piped member is added.
  FileInputs marks = MarkFileInputs(flags, contents);
  EXPECT_EQ(marks.body, (PathMembers{"attachment", "file"}));
  EXPECT_EQ(marks.query, (PathMembers{"doc"}));
  EXPECT_TRUE(marks.headers.empty());
  // "-" counts without an "@" here because doc is declared as a file input.
  EXPECT_TRUE(AnyFlagReadsStdin(flags));  // --doc -
}

}  // namespace
}  // namespace kiv::reqenc
