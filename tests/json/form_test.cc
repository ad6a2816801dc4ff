/*
 * Compares multipart form bodies byte for byte with text built by small helpers. A JSON document
 * supplies the member names and values, while file contents are registered separately under the
 * index of the JSON node they stand in for. The encoder walks the document and writes parts to a
 * writer, which must be closed to add the final boundary. Most tests fix the boundary so that the
 * output is predictable; the upload tests at the end go through the one-call function and cope
 * with a random boundary.
 */
#include "kiv/json/form.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::json {
namespace {

constexpr std::string_view kBoundary = "XB";

// The body a value gives under fixed settings and boundary, closed.
std::string Body(std::string_view json_text, FormSettings settings = {},
                 const std::function<void(Document&, FormFiles&)>& add_files = nullptr) {
  // The document is parsed before the files are added, because files are registered by the index
  // of a node in this very document.
  Document doc = Document::Parse(std::string(json_text));
  FormFiles files;
  if (add_files) add_files(doc, files);
  // The settings hold a pointer to the local file table, which therefore has to live until
  // EncodeForm returns. This also replaces any table the caller put in the settings.
  settings.files = &files;
  MultipartWriter writer{std::string(kBoundary)};
  auto s = EncodeForm(doc.root(), settings, writer);
  EXPECT_TRUE(s) << s.error().message();
  (void)writer.Close();
  return writer.TakeBody();
}

// Builds the expected bytes of one text part. The line break before a boundary belongs to the
// delimiter and not to the previous value, so the first part must leave it out. The name is
// inserted as given: a case with a quote in its name passes it already escaped.
std::string Field(std::string_view name, std::string_view value, bool first = false) {
  return std::string(first ? "--XB\r\n" : "\r\n--XB\r\n") +
         "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}

// Same layout as a text part with a filename and a content type added. Nothing is escaped here
// either, so callers pass the filename as it should appear in the header.
std::string FilePart(std::string_view name, std::string_view filename, std::string_view type,
                     std::string_view data, bool first = false) {
  return std::string(first ? "--XB\r\n" : "\r\n--XB\r\n") +
         "Content-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" +
         std::string(data);
}

constexpr std::string_view kEnd = "\r\n--XB--\r\n";

// The reader holds its own copy of the data and appends it to the output, leaving what is already
// there. Passing nullopt for the name or type asks for the default, which differs from passing an
// empty string.
FormFile BytesFile(std::optional<std::string> name, std::optional<std::string> type,
                   std::string data) {
  return FormFile{std::move(name), std::move(type), [data](std::string& out) -> base::Status {
                    out += data;
                    return {};
                  }};
}

// With no part before it, the closing boundary starts the body without a leading line break.
TEST(MultipartWriterTest, EmptyFormIsOnlyTheClosingBoundary) {
  MultipartWriter writer{"XB"};
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(writer.body(), "--XB--\r\n");
  EXPECT_EQ(writer.FormDataContentType(), "multipart/form-data; boundary=XB");
}

TEST(MultipartWriterTest, RandomBoundaryIsSixtyHexDigits) {
  auto a = MultipartWriter::New();
  auto b = MultipartWriter::New();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->boundary().size(), 60u);
  EXPECT_EQ(a->boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
  // Guards against a constant boundary: two writers made in a row must not share one.
  EXPECT_NE(a->boundary(), b->boundary());
}

TEST(MultipartWriterTest, RefusesLineBreaksInHeaders) {
  // A reader that adds nothing and succeeds, so a failure below can come only from the header
  // checks.
  auto copy = [](std::string&) -> base::Status { return {}; };
  struct Case {
    std::string name, filename, type;
  } cases[] = {
      {"a\r\nX-Evil: 1", "f", "text/plain"},
      {"a", "f.txt\"\r\nContent-Type: text/html", "text/plain"},
      {"a", "f\n", "text/plain"},
      {"a", "f", "text/plain\r\nX: y"},
  };
  // Each case puts a line break in the name, the filename or the type, which would otherwise start
  // a new header line. The body must still be empty afterwards, so the checks have to run before
  // the first byte is written.
  for (const Case& c : cases) {
    MultipartWriter writer{"XB"};
    auto s = writer.WriteFile(c.name, c.filename, c.type, copy);
    ASSERT_FALSE(s) << c.name << c.filename << c.type;
    EXPECT_NE(s.error().message().find("line break"), std::string::npos);
    EXPECT_EQ(writer.body(), "");
  }
  MultipartWriter writer{"XB"};
  auto s = writer.WriteField("x\ny", "v");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "cannot write form field \"x\\ny\": a part name may not hold a line break");
}

TEST(FormTest, MembersInNameOrderWithFiles) {
  // The file member sorts before the text member whatever the JSON's order.
  std::string body = Body(R"({"purpose":"p","file":null})", {}, [](Document& d, FormFiles& f) {
    // The null in the JSON is a placeholder: it gives the file its name and position, and the
    // table entry under its index supplies the content.
    f.Add(d.root().Get("file").index(), BytesFile("report.pdf", "application/pdf", "%PDF"));
  });
  EXPECT_EQ(body, FilePart("file", "report.pdf", "application/pdf", "%PDF", true) +
                      Field("purpose", "p") + std::string(kEnd));
}

// An unset filename takes the configured default and an unset type becomes
// application/octet-stream. A type set to the empty string is written empty. Quotes and
// backslashes in a filename get a backslash before them.
TEST(FormTest, FileDefaults) {
  FormSettings settings{.default_filename = "anonymous_file"};
  std::string body = Body(R"({"a":null,"b":null})", settings, [](Document& d, FormFiles& f) {
    f.Add(d.root().Get("a").index(), BytesFile(std::nullopt, std::nullopt, "x"));
    f.Add(d.root().Get("b").index(), BytesFile("we\"ird\\name", "", "y"));
  });
  EXPECT_EQ(body, FilePart("a", "anonymous_file", "application/octet-stream", "x", true) +
                      FilePart("b", "we\\\"ird\\\\name", "", "y") + std::string(kEnd));
}

// A list of files needs one null per file, each registered under its own index. Under the default
// settings each element, file or text, becomes a part with [] after the name.
TEST(FormTest, ListsOfFilesAndValues) {
  std::string body =
      Body(R"({"files":[null,null],"tags":["x","y"]})", {}, [](Document& d, FormFiles& f) {
        f.Add(d.root().Get("files")[0].index(), BytesFile("a", "t/a", "1"));
        f.Add(d.root().Get("files")[1].index(), BytesFile("b", "t/b", "2"));
      });
  EXPECT_EQ(body, FilePart("files[]", "a", "t/a", "1", true) +
                      FilePart("files[]", "b", "t/b", "2") + Field("tags[]", "x") +
                      Field("tags[]", "y") + std::string(kEnd));
}

// One encoding case; the name also becomes the test's name suffix, so it is limited to letters,
// digits and underscores.
struct FormCase {
  const char* name;
  const char* json;
  FormSettings settings;
  std::string want;
};

class FormFormatsTest : public testing::TestWithParam<FormCase> {};

TEST_P(FormFormatsTest, Encodes) {
  const FormCase& c = GetParam();
  EXPECT_EQ(Body(c.json, c.settings), c.want);
}

// Joins nested names with dots and writes null as an empty value, where the default settings use
// brackets and the word null.
const FormSettings kCli{.nested = NestedFormat::kDots, .null_text = ""};

// An empty list yields no part, as "e" shows beside the comma-joined "l", whose elements 1 and "a"
// become the single value 1,a. A null root gives an empty form, unlike a null member, which gets a
// part. Quotes are escaped in names but left alone in values, since a value sits in the part's
// body and not in a header.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormFormatsTest,
    testing::Values(
        FormCase{"nested_brackets",
                 R"({"meta":{"kind":"k"}})",
                 {},
                 Field("meta[kind]", "k", true) + std::string(kEnd)},
        FormCase{"nested_dots", R"({"metadata":{"team":"t"}})", kCli,
                 Field("metadata.team", "t", true) + std::string(kEnd)},
        FormCase{"null_sdk", R"({"n":null})", {}, Field("n", "null", true) + std::string(kEnd)},
        FormCase{"null_cli", R"({"n":null})", kCli, Field("n", "", true) + std::string(kEnd)},
        FormCase{"scalars",
                 R"({"b":true,"f":0.1,"i":7,"q":"a\"b"})",
                 {},
                 Field("b", "true", true) + Field("f", "0.1") + Field("i", "7") +
                     Field("q", "a\"b") + std::string(kEnd)},
        FormCase{
            "quote_in_name", R"({"a\"b":"v"})", {}, Field("a\\\"b", "v", true) + std::string(kEnd)},
        FormCase{"repeat",
                 R"({"l":[1,2]})",
                 {.array = FormArrayFormat::kRepeat},
                 Field("l", "1", true) + Field("l", "2") + std::string(kEnd)},
        FormCase{"indices_dots",
                 R"({"l":[1,2]})",
                 {.array = FormArrayFormat::kIndicesDots},
                 Field("l.0", "1", true) + Field("l.1", "2") + std::string(kEnd)},
        FormCase{"indices_brackets",
                 R"({"l":[1]})",
                 {.array = FormArrayFormat::kIndicesBrackets},
                 Field("l[0]", "1", true) + std::string(kEnd)},
        FormCase{"comma",
                 R"({"l":[1,"a"],"e":[]})",
                 {.array = FormArrayFormat::kComma},
                 Field("l", "1,a", true) + std::string(kEnd)},
        FormCase{"empty_list", R"({"l":[]})", {}, "--XB--\r\n"},
        FormCase{"null_root", "null", {}, "--XB--\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormTest, TimeFormatsOfRootMembers) {
  // The format is chosen by member name: "day" is cut to its date, so 2024-05-06T07:08:09Z is sent
  // as 2024-05-06.
  const QueryFieldFormat fields[] = {{.key = "day", .time = TimeFormat::kDate}};
  std::string body = Body(R"({"day":"2024-05-06T07:08:09Z"})", {.fields = fields});
  EXPECT_EQ(body, Field("day", "2024-05-06", true) + std::string(kEnd));
}

TEST(FormTest, ReadErrorStopsTheForm) {
  Document doc = Document::Parse(R"({"a":null,"b":"x"})");
  FormFiles files;
  // The reader fails on the first member in name order, and its error must reach the caller with
  // the message unchanged.
  files.Add(doc.root().Get("a").index(), FormFile{"a", std::nullopt, [](std::string&) {
                                                    return base::Status(base::Fail("boom"));
                                                  }});
  MultipartWriter writer{"XB"};
  auto s = EncodeForm(doc.root(), FormSettings{.files = &files}, writer);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "boom");
}

TEST(MarshalMultipartTest, UploadRecord) {
  std::vector<FormFileMember> files;
  files.push_back({"file", {BytesFile("a.txt", "text/plain", "hi")}, false});
  // A file member with no files adds no part; the expected body below has no trace of it.
  files.push_back({"missing", {}, false});
  // Of the extras, the text "x" becomes a part and the number 5 does not.
  Document extras = Document::Parse(R"({"zz":"x","n":5})");
  auto form = MarshalMultipart(R"({"expires_in_seconds":60})", std::move(files), extras.root());
  ASSERT_TRUE(form) << form.error().message();
  // The boundary is random here, so it is cut from the content type and used to build the expected
  // body. This also proves that header and body agree on it.
  std::string b = form->content_type.substr(std::string("multipart/form-data; boundary=").size());
  ASSERT_EQ(b.size(), 60u);
  std::string want = "--" + b +
                     "\r\nContent-Disposition: form-data; name=\"expires_in_seconds\"\r\n\r\n60"
                     "\r\n--" +
                     b +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
                     "Content-Type: text/plain\r\n\r\nhi"
                     "\r\n--" +
                     b +
                     "\r\nContent-Disposition: form-data; name=\"zz\"\r\n\r\nx"
                     "\r\n--" +
                     b + "--\r\n";
  EXPECT_EQ(form->body, want);
}

TEST(MarshalMultipartTest, ListOfFiles) {
  std::vector<FormFileMember> files;
  // The last value marks the member as a list, which gives the name its [] suffix.
  files.push_back(
      {"files", {BytesFile("a", std::nullopt, "1"), BytesFile("b", std::nullopt, "2")}, true});
  // Empty JSON text is accepted when the form consists of files alone.
  auto form = MarshalMultipart("", std::move(files));
  ASSERT_TRUE(form);
  // Equal positions mean that the first files[] part is file "a", so the order is kept. Two failed
  // searches would be equal too, but the check for "b" below rules that out.
  EXPECT_EQ(form->body.find("name=\"files[]\"; filename=\"a\""),
            form->body.find("name=\"files[]\""));
  EXPECT_NE(form->body.find("name=\"files[]\"; filename=\"b\""), std::string::npos);
}

}  // namespace
}  // namespace kiv::json
