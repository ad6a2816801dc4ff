// The generated services of files, skills and batches against a scripted transport: what an
// upload, a download and a results stream send, and the identifier checks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/sdk/client.h>
#include <kiv/sdk/options.h>

#include "fake_client.h"

namespace kiv::sdk {
namespace {

using testing::FakeReply;
using testing::FakeTransport;

using ServicesTest = testing::FakeClientTest;

// One part of a multipart body: its header lines and its bytes.
struct Part {
  // The header text excludes the blank line that ends it, and several header lines stay joined by
  // "\r\n". The bytes exclude the line break before the next delimiter.
  std::string headers, bytes;
  // Lets EXPECT_EQ compare whole vectors of parts.
  bool operator==(const Part&) const = default;
};

// The parts of a sent multipart body, read as a server reads them; nothing for a body that
// does not open with its boundary, or that does not close with it.
std::optional<std::vector<Part>> Parts(const http::Request& sent) {
  constexpr std::string_view kPrefix = "multipart/form-data; boundary=";
  std::string_view type = sent.headers.Get("Content-Type");
  if (!type.starts_with(kPrefix)) return std::nullopt;
  // In the body, a boundary is written with two dashes in front of the value from the header.
  const std::string delimiter = "--" + std::string(type.substr(kPrefix.size()));
  std::string_view body = sent.body;
  if (!body.starts_with(delimiter)) return std::nullopt;
  body.remove_prefix(delimiter.size());
  std::vector<Part> parts;
  // After a delimiter, a line break means that another part follows, while "--" closes the form
  // and ends the loop.
  while (body.starts_with("\r\n")) {
    body.remove_prefix(2);
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and stays out of the part's bytes.
    const size_t end = body.find("\r\n" + delimiter);
    // The search stops at the part's end, so a part without a blank line cannot borrow one from
    // the next part. It also guarantees that blank + 4 is at most end, which keeps the unsigned
    // length below from wrapping.
    const size_t blank = body.substr(0, end).find("\r\n\r\n");
    if (end == std::string_view::npos || blank == std::string_view::npos) return std::nullopt;
    // The 4 skips the "\r\n\r\n" after the headers. For "A: b\r\n\r\nhi\r\n--x", blank is 4 and
    // end is 10, so the bytes start at 8 and are 10 - 4 - 4 = 2 long: "hi". Both pieces are
    // copied, so the result does not depend on the sent request.
    parts.push_back(
        {std::string(body.substr(0, blank)), std::string(body.substr(blank + 4, end - blank - 4))});
    // Steps over the line break and the delimiter, leaving the view at either the next part's
    // "\r\n" or the closing dashes.
    body.remove_prefix(end + 2 + delimiter.size());
  }
  // A body that is cut short, or that has extra bytes after the closing delimiter, ends up here
  // and yields nothing.
  if (body != "--\r\n") return std::nullopt;
  return parts;
}

// The file id is escaped as one path segment, so "file 1" is sent as "file%201". Values returns
// every Accept header, so comparing with a list of one also shows that the default was replaced
// and not joined by a second header.
TEST_F(ServicesTest, DownloadAsksForBinaryAndKeepsTheBytes) {
  transport_.fallback =
      FakeReply(200, {{"Content-Type", "application/octet-stream"}}, "PK\x03\x04");
  FileService files{.options = Client()};
  std::string body;
  ASSERT_TRUE(files.Download(ctx_, "file 1", {}, {}, DecodeTarget::Bytes(&body)));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].url, "http://api.test/v1/files/file%201/content");
  EXPECT_EQ(transport_.sent[0].headers.Values("Accept"),
            (std::vector<std::string_view>{"application/binary"}));
  EXPECT_EQ(body, "PK\x03\x04");

  // The caller's own Accept comes later and wins.
  BetaSkillVersionService versions{.options = Client()};
  ASSERT_TRUE(versions.Download(ctx_, "skill_1", "latest", {},
                                {option::WithHeader("Accept", "application/zip")},
                                DecodeTarget::Bytes(&body)));
  EXPECT_EQ(transport_.sent[1].url, "http://api.test/v1/skills/skill_1/versions/latest/content");
  EXPECT_EQ(transport_.sent[1].headers.Values("Accept"),
            (std::vector<std::string_view>{"application/zip"}));
}

// The file travels as a form part, but the workspace id is sent as a request header. The body is
// searched for a fragment because the boundary around the part is not fixed by the test.
TEST_F(ServicesTest, UploadSendsItsForm) {
  transport_.fallback =
      FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"file_1","type":"file"})");
  FileService files{.options = Client()};
  api::FileUploadParams params;
  params.file = json::File(json::UploadFile::Bytes("hello"), "hello.txt", "text/plain");
  params.quorvelid_workspace_id = std::string("ws_1");
  auto uploaded = files.Upload(ctx_, params);
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  // The outer dereference opens the optional id, and the inner one opens the Result to reach the
  // object it points to.
  EXPECT_EQ(*(*uploaded)->ID(), "file_1");
  const http::Request& sent = transport_.sent.at(0);
  EXPECT_EQ(sent.method, "POST");
  std::string type(sent.headers.Get("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_NE(sent.body.find("name=\"file\"; filename=\"hello.txt\"\r\nContent-Type: text/plain"
                           "\r\n\r\nhello\r\n"),
            std::string::npos);
  EXPECT_EQ(sent.headers.Get("quorvelid-workspace-id"), "ws_1");
}

// A reader is handed a buffer of its own: one that assigns its bytes sends what one that
// appends them does, the parts before its own kept.
TEST_F(ServicesTest, UploadReadersThatAssignOrAppendSendTheSameForm) {
  transport_.fallback =
      FakeReply(200, {{"Content-Type", "application/json"}}, R"({"id":"file_1","type":"file"})");
  FileService files{.options = Client()};
  struct Case {
    const char* what;
    json::UploadFile::Reader read;
  } cases[] = {
      {"assigns",
       [](std::string& out) -> base::Status {
         out = "hello";
         return {};
       }},
      {"appends",
       [](std::string& out) -> base::Status {
         out += "hel";
         out += "lo";
         return {};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api::FileUploadParams params;
    // Without an earlier part the test would prove little: a reader that assigns to a buffer
    // shared with the form would wipe out exactly this part.
    params.expires_in_seconds = 60;  // a part before the file's
    // No content type is given here, so the part is expected to carry application/octet-stream.
    params.file = json::UploadFile::FromReader(c.read, "notes.txt");
    auto uploaded = files.Upload(ctx_, params);
    ASSERT_TRUE(uploaded) << uploaded.error().message();
    // The transport is not reset between rows, so the last entry is the request of this row.
    auto parts = Parts(transport_.sent.back());
    ASSERT_TRUE(parts) << transport_.sent.back().body;
    EXPECT_EQ(*parts, (std::vector<Part>{
                          {"Content-Disposition: form-data; name=\"expires_in_seconds\"", "60"},
                          {"Content-Disposition: form-data; name=\"file\"; "
                           "filename=\"notes.txt\"\r\nContent-Type: application/octet-stream",
                           "hello"},
                      }));
  }
}

// Identifiers are checked in path order. With both empty, the message names skill_id, and version
// is reported only once the skill is given.
TEST_F(ServicesTest, EmptyIdentifiersFailBeforeAnyRequestSkillFirst) {
  SkillVersionService versions{.options = Client()};
  auto both = versions.Get(ctx_, "", "");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "missing required skill_id parameter");
  auto version = versions.Delete(ctx_, "skill_1", "");
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(), "missing required version parameter");
  FileService files{.options = Client()};
  EXPECT_EQ(files.GetMetadata(ctx_, "").error().message(), "missing required file_id parameter");
  // The transport's log covers all three calls above, so being empty shows that each failed before
  // sending.
  EXPECT_TRUE(transport_.sent.empty());
}

TEST_F(ServicesTest, ResultsStreamDecodesEachLine) {
  transport_.fallback = FakeReply(
      200, {{"Content-Type", "application/x-jsonl"}},
      "{\"custom_id\":\"a\",\"result\":{\"type\":\"succeeded\",\"message\":{\"id\":\"msg_1\"}}}\n"
      "{\"custom_id\":\"b\",\"result\":{\"type\":\"expired\"}}\n");
  BetaMessageBatchService batches{.options = Client()};
  auto stream = batches.ResultsStreaming(ctx_, "msgbatch_1");
  std::vector<std::string> ids;
  while (stream.Next()) ids.push_back(*stream.Current()->CustomID());
  // Next returns false both at the end of the data and on a failure, so Err has to be read after
  // the loop to tell the two apart.
  EXPECT_FALSE(stream.Err());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].headers.Values("Accept"),
            (std::vector<std::string_view>{"application/x-jsonl"}));
}

// ResultsStreaming returns a stream, not a Result, so a bad argument cannot be reported by the
// call itself. It appears as a first Next that returns false, with the message kept in Err.
TEST_F(ServicesTest, ResultsStreamWithoutAnIdentifierEndsAtOnce) {
  MessageBatchService batches{.options = Client()};
  auto stream = batches.ResultsStreaming(ctx_, "");
  EXPECT_FALSE(stream.Next());
  ASSERT_TRUE(stream.Err());
  EXPECT_EQ(stream.Err()->message(), "missing required message_batch_id parameter");
  EXPECT_TRUE(transport_.sent.empty());
}

// No transport is needed, as nothing is sent: the test looks only at the options that each nested
// service holds.
TEST(BetaServiceTest, EveryServiceBelowHoldsTheClientsOptions) {
  BetaService empty = NewBetaService({});
  EXPECT_TRUE(empty.options.empty());
  EXPECT_TRUE(empty.skills().versions.options.empty());

  RequestOptions three{option::WithHeader("a", "1"), option::WithHeader("b", "2"),
                       option::WithMaxRetries(0)};
  BetaService beta = NewBetaService(three);
  // The list holds pointers into the services that beta owns, so beta has to stay alive throughout
  // the loop. It samples services at several depths, down to ones nested four levels below the
  // root.
  for (const RequestOptions* held :
       {&beta.options, &beta.messages().batches.options, &beta.skills().versions.options,
        &beta.files().options, &beta.models().options,
        &beta.user_profiles().providers.google.data_controls.options,
        &beta.compliance().review.items.options,
        &beta.organization().analytics.apps.chat.projects.options,
        &beta.organization().vorune_code.managed_settings.rbac_group_default.options}) {
    ASSERT_EQ(held->size(), 3u);
    // The same options in the same order: applying them sets the same headers.
    RequestConfig config;
    // Applying to a fresh config each time shows that this service's own options set the values.
    // The retry limit of 0 differs from the default of 2, so the third option is seen to take
    // effect too.
    ASSERT_TRUE(config.Apply(*held));
    EXPECT_EQ(config.request.headers.Get("a"), "1");
    EXPECT_EQ(config.request.headers.Get("b"), "2");
    EXPECT_EQ(config.max_retries, 0);
  }
  // The separate constructors must also hand their options on to the service nested inside them.
  EXPECT_EQ(NewMessageService(three).batches.options.size(), 3u);
  EXPECT_EQ(NewSkillService(three).versions.options.size(), 3u);
}

}  // namespace
}  // namespace kiv::sdk
