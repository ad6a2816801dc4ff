/*
 * Encodes values as multipart forms and compares the exact bytes that would be sent. Encode
 * resolves file members with EmbedUploads, writes the parts with WriteForm under a fixed boundary,
 * and has AsSent fill in the contents of files left on disk. Field, File and kEnd build the
 * expected bytes in the same layout. The last test uses EncodeFormBody instead, where the boundary
 * is not known beforehand and has to be read from the content type.
 */
#include <gtest/gtest.h>

#include <kiv/http/spliced_body.h>

#include "cli/reqenc/form.h"
#include "reqenc_fixture.h"

namespace kiv::reqenc {
namespace {

using json::List;
using json::Object;
using json::Value;

class ReqencFormTest : public ScratchDir {
 protected:
  // The body under the boundary "B".
  base::Result<std::string> Encode(const Value& value, const PathMembers& paths = {},
                                   std::string stdin_text = "") {
    StdinHolder holder = StdinHolder::Holding([stdin_text](std::string& out) -> base::Status {
      out += stdin_text;
      return {};
    });
    // An error from embedding or from writing becomes the result of Encode, so the refusal tests
    // need not know which step raised it.
    KIV_ASSIGN_OR_RETURN(auto body, EmbedUploads(value, paths, holder));
    json::MultipartWriter writer{"B"};
    KIV_RETURN_IF_ERROR(WriteForm(body, writer));
    (void)writer.Close();
    return AsSent(writer.TakeBody(), writer.TakeDiskFiles());
  }

  // The bytes as the request sends them: files left on disk read into their places.
  static base::Result<std::string> AsSent(std::string bytes, std::vector<json::PlacedFile> files) {
    // Each entry pairs an offset in the written bytes with the file that belongs there. The vector
    // is taken by value, so its entries live until the reading below is done.
    std::vector<http::SplicedFile> spliced;
    for (json::PlacedFile& f : files) {
      spliced.push_back({f.offset, f.file.fd, f.file.size, f.file.path});
    }
    KIV_ASSIGN_OR_RETURN(auto reader,
                         http::NewSplicedBody(std::move(bytes), std::move(spliced))->Open());
    return http::ReadAll(*reader);
  }
};

// The line break before a boundary belongs to the boundary, not to the preceding data, so the
// first part has none. The name is inserted as given, so a caller expecting an escape passes it
// already escaped.
std::string Field(std::string_view name, std::string_view value, bool first = false) {
  return std::string(first ? "--B\r\n" : "\r\n--B\r\n") +
         "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" +
         std::string(value);
}
std::string File(std::string_view name, std::string_view filename, std::string_view type,
                 std::string_view data, bool first = false) {
  return std::string(first ? "--B\r\n" : "\r\n--B\r\n") +
         "Content-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" +
         std::string(data);
}
// The closing boundary differs from the others by its trailing "--".
constexpr std::string_view kEnd = "\r\n--B--\r\n";

TEST_F(ReqencFormTest, FileBeforeFieldInNameOrder) {
  std::string pdf = Write("report.pdf", "%PDF");
  // The members are given as purpose, file but come out in name order. The part carries only the
  // last piece of the path as its file name.
  auto body = Encode(Value(Object{{"purpose", "p"}, {"file", pdf}}), {"file"});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, File("file", "report.pdf", "application/pdf", "%PDF", true) +
                       Field("purpose", "p") + std::string(kEnd));
}

TEST_F(ReqencFormTest, ListsNestingAndScalars) {
  std::string a = Write("a.bin", "1");
  std::string b = Write("b.bin", "2");
  // Each list item repeats the name with "[]", nested members are joined with a dot, and null
  // becomes a field with no text. Name order holds inside "metadata" too, so "n" precedes "team".
  auto body = Encode(Value(Object{{"files", List{"@" + a, "@" + b}},
                                  {"metadata", Object{{"team", "t"}, {"n", 1.5}}},
                                  {"none", Value(nullptr)},
                                  {"yes", true}}));
  ASSERT_TRUE(body) << body.error().message();
  std::string type = "application/octet-stream";
  EXPECT_EQ(*body, File("files[]", "a.bin", type, "1", true) + File("files[]", "b.bin", type, "2") +
                       Field("metadata.n", "1.5") + Field("metadata.team", "t") +
                       Field("none", "") + Field("yes", "true") + std::string(kEnd));
}

TEST_F(ReqencFormTest, StandardInputIsAnAnonymousFile) {
  auto body = Encode(Value(Object{{"file", "-"}}), {"file"}, "piped bytes");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, File("file", "anonymous_file", "application/octet-stream", "piped bytes", true) +
                       std::string(kEnd));
}

TEST_F(ReqencFormTest, QuoteInMemberNameIsEscaped) {
  auto body = Encode(Value(Object{{"a\"b", "v"}}));
  ASSERT_TRUE(body);
  // The member name a"b must appear as a\"b, or the quote would end the name early.
  EXPECT_EQ(*body, Field("a\\\"b", "v", true) + std::string(kEnd));
}

TEST_F(ReqencFormTest, LineBreakInFileNameIsRefused) {
  // A file name is part of the part's header: a line break would add headers of its own.
  std::string evil = Write("x\r\nX-Injected: 1\r\n\r\n.txt", "data");
  auto body = Encode(Value(Object{{"file", evil}}), {"file"});
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().message().find("holds a line break"), std::string::npos)
      << body.error().message();

  // A lone "\n" in a member name is enough for a refusal, with no "\r" before it.
  auto name = Encode(Value(Object{{"bad\nname", "v"}}));
  ASSERT_FALSE(name);
  EXPECT_NE(name.error().message().find("line break"), std::string::npos);
}

TEST_F(ReqencFormTest, EncodeFormBodyClosesUnderRandomBoundary) {
  // An unavailable standard input shows that a form of plain fields never asks for it.
  StdinHolder holder = StdinHolder::Unavailable("unused");
  auto body = EmbedUploads(Value(Object{{"k", "v"}}), {}, holder);
  ASSERT_TRUE(body);
  auto form = EncodeFormBody(*body);
  ASSERT_TRUE(form);
  std::string prefix = "multipart/form-data; boundary=";
  ASSERT_TRUE(form->content_type.starts_with(prefix));
  std::string boundary = form->content_type.substr(prefix.size());
  // The body must end with the very boundary that the content type announces, or a receiver could
  // not find the end.
  EXPECT_TRUE(form->body.ends_with("\r\n--" + boundary + "--\r\n"));
}

}  // namespace
}  // namespace kiv::reqenc
