// The files family: its records as decoded, its upload form and its operation rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <kiv/api/files.h>
#include <kiv/api/ops.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using json::File;
using json::UploadFile;

// The body with its random boundary replaced by "B", so whole bodies can be compared.
std::string Body(const base::Result<json::MultipartBody>& form) {
  // A failed form is recorded as a failure and then read as an empty body. The callers'
  // comparisons fail too, since their expected bodies all end in "--B--\r\n".
  EXPECT_TRUE(form.has_value());
  if (!form) return "";
  std::string_view prefix = "multipart/form-data; boundary=";
  // What follows the prefix is taken whole as the boundary. Quotes or a further parameter there
  // would become part of the search text, and the body's delimiters would no longer match.
  EXPECT_TRUE(form->content_type.starts_with(prefix));
  std::string boundary = form->content_type.substr(prefix.size());
  std::string out = form->body;
  // The replacement is one character long, so `at + 1` is the first position after it. A body with
  // one part has two boundaries and becomes "--B\r\n...\r\n--B--\r\n".
  for (size_t at = out.find(boundary); at != std::string::npos; at = out.find(boundary, at + 1)) {
    out.replace(at, boundary.size(), "B");
  }
  return out;
}

// Gives a part without its delimiters or closing line break, which the tests add around it. The
// filename goes in as passed, so a case with quotes has to pass it already escaped.
std::string FilePart(std::string_view name, std::string_view filename, std::string_view type,
                     std::string_view content) {
  return "Content-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: " + std::string(type) + "\r\n\r\n" +
         std::string(content);
}

// One reply shows the three states of a field: a value, a key that is absent (`downloadable`) and
// an explicit null (`expires_at`).
TEST(FileMetadataTest, FieldStatesOfADecodedReply) {
  json::Document doc = json::Document::Parse(
      R"({"id":"file_1","created_at":"2026-01-02T03:04:05Z","filename":"a.pdf",)"
      R"("mime_type":"application/pdf","size_bytes":12,"type":"file","expires_at":null,)"
      R"("scope":{"id":"sess_1","type":"session"},"purpose":"x"})");
  BetaFileMetadata f(doc.root());
  EXPECT_EQ(*f.ID(), "file_1");
  EXPECT_EQ(*f.SizeBytes(), 12);
  EXPECT_TRUE(f.CreatedAt().field.Valid());
  EXPECT_TRUE(f.Downloadable().field.IsMissing());
  EXPECT_TRUE(f.ExpiresAt().field.IsNull());
  EXPECT_EQ(*f.Scope()->ID(), "sess_1");
  ASSERT_EQ(f.ExtraFields().count("purpose"), 1u);

  FileMetadata plain(doc.root());  // the standard record has no scope: it is an extra there
  EXPECT_EQ(plain.ExtraFields().count("scope"), 1u);
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // CTest runs each case as its own process at the same time: each needs its own folder.
    dir_ = ::testing::TempDir() + "/upload-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(::getpid());
    // An existing folder is no error here, so one left by an earlier process with the same id does
    // not stop the test.
    std::filesystem::create_directories(dir_);
    path_ = dir_ + "/data.csv";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it.
    // The four bytes are therefore on disk before a test opens the path.
    std::ofstream(path_) << "a,b\n";
  }
  std::string dir_, path_;
};

TEST_F(UploadTest, PartNamesAndTypes) {
  // `part` is the text expected between the delimiters. The cases show where name and type come
  // from: an opened file gives its last path component and "application/octet-stream", and a
  // wrapper with an empty name keeps the file's own name but replaces the type.
  struct Case {
    const char* what;
    UploadFile file;
    std::string part;
  } cases[] = {
      {"wrapper", File(UploadFile::Bytes("%PDF"), "report.pdf", "application/pdf"),
       FilePart("file", "report.pdf", "application/pdf", "%PDF")},
      {"open file", UploadFile::Open(path_),
       FilePart("file", "data.csv", "application/octet-stream", "a,b\n")},
      {"open file wrapped without a name", File(UploadFile::Open(path_), "", "text/csv"),
       FilePart("file", "data.csv", "text/csv", "a,b\n")},
      {"reader named by a folder path",
       UploadFile::FromReader(
           [](std::string& out) -> base::Status {
             // The reader appends its bytes to `out`, and the empty status it returns means
             // success. Its name "/tmp/skill/" is reduced to "skill".
             out += "z";
             return {};
           },
           "/tmp/skill/"),
       FilePart("file", "skill", "application/octet-stream", "z")},
      {"nameless reader, empty wrapper", File(UploadFile::Bytes("x"), "", ""),
       FilePart("file", "", "", "x")},
      {"quotes escaped", File(UploadFile::Bytes("x"), "a\"b\\c", "text/plain"),
       FilePart("file", "a\\\"b\\\\c", "text/plain", "x")},
  };
  for (const Case& c : cases) {
    FileUploadParams p;
    p.file = c.file;
    EXPECT_EQ(Body(p.MarshalMultipart()), "--B\r\n" + c.part + "\r\n--B--\r\n") << c.what;
  }
}

// `file` is assigned first but comes second in the body, after `expires_in_seconds`, so the order
// of assignment has no influence.
TEST_F(UploadTest, FieldsInKeyOrderThenExtras) {
  BetaFileUploadParams p;
  p.file = File(UploadFile::Bytes("x"), "x.txt", "text/plain");
  p.expires_in_seconds = 7200;
  p.quorvelid_workspace_id = std::string("ws");      // a header, never a part
  p.quorvelid_beta = std::vector<std::string>{"t"};  // likewise
  // The raw JSON string "batch" is sent without its quotes. The omitted extra and the empty object
  // produce no part at all.
  p.meta.SetExtraFields({{"purpose", json::ExtraValue::Raw(R"("batch")")},
                         {"dropped", json::ExtraValue::Omit()},
                         {"nested", json::ExtraValue::Raw("{}")}});
  EXPECT_EQ(Body(p.MarshalMultipart()),
            "--B\r\nContent-Disposition: form-data; name=\"expires_in_seconds\"\r\n\r\n7200"
            "\r\n--B\r\n" +
                FilePart("file", "x.txt", "text/plain", "x") +
                "\r\n--B\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nbatch"
                "\r\n--B--\r\n");
}

TEST_F(UploadTest, WithoutAFileThereIsNoFilePart) {
  FileUploadParams p;
  EXPECT_EQ(Body(p.MarshalMultipart()), "--B--\r\n");
  // An explicit null differs from an unset field: it is sent as a part whose text is "null".
  p.expires_in_seconds = json::Opt<int64_t>::Null();
  EXPECT_EQ(Body(p.MarshalMultipart()),
            "--B\r\nContent-Disposition: form-data; name=\"expires_in_seconds\"\r\n\r\nnull"
            "\r\n--B--\r\n");
}

// Opening a missing path gives no error by itself. The failure comes out of MarshalMultipart, and
// its message has to name the file.
TEST_F(UploadTest, AFileThatCannotBeReadFailsTheBody) {
  FileUploadParams p;
  p.file = UploadFile::Open(dir_ + "/missing.csv");
  auto form = p.MarshalMultipart();
  ASSERT_FALSE(form.has_value());
  EXPECT_NE(form.error().message().find("missing.csv"), std::string::npos);
}

TEST(FileRowsTest, PathsKindsAndHeaders) {
  EXPECT_EQ(kOpFileServiceUpload.path, "v1/files");
  EXPECT_EQ(kOpFileServiceUpload.verb, Verb::kPost);
  EXPECT_EQ(kOpFileServiceUpload.created_id_key, "quorvelid.file.id");
  EXPECT_TRUE(kOpFileServiceUpload.conservative_retries);  // a resent upload stores two files
  EXPECT_EQ(kOpFileServiceDownload.path, "v1/files/{file_id}/content");
  EXPECT_EQ(kOpFileServiceDownload.result, ResultKind::kBinary);
  EXPECT_EQ(kOpFileServiceDownload.accept, "application/binary");
  EXPECT_EQ(kOpFileServiceGetMetadata.span_name, "quorvelid.files.retrieve_metadata");
  EXPECT_EQ(kOpFileServiceDelete.verb, Verb::kDelete);
  EXPECT_EQ(kOpFileServiceList.page, PageKind::kPageCursor);
  // The standard and beta lists are separate rows, so a query key added to one does not show in
  // the other's count.
  EXPECT_EQ(kOpFileServiceList.query_keys.size(), 3u);
  EXPECT_EQ(kOpBetaFileServiceList.query_keys.size(), 4u);  // and scope_id
  EXPECT_TRUE(kOpBetaFileServiceDownload.beta);
  EXPECT_EQ(kOpBetaFileServiceDownload.default_beta, "");
}

// A list becomes one pair per id under the same key, in list order. The expected value is a vector
// of pairs because a map would merge the two "ids[]" entries.
TEST(FileRowsTest, ListQueryRepeatsIds) {
  BetaFileListParams p;
  p.ids = std::vector<std::string>{"f1", "f2"};
  p.scope_id = std::string("sess_1");
  std::vector<std::pair<std::string, std::string>> query;
  p.AppendQuery(&query);
  EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>>{
                       {"scope_id", "sess_1"}, {"ids[]", "f1"}, {"ids[]", "f2"}}));
}

}  // namespace
}  // namespace kiv::api
