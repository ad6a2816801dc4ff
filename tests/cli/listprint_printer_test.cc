// The list printer off a terminal: the bytes of each format with item limits, the empty yaml
// list, the explore fallback, and where errors end the listing. One case runs over a real
// auto-pager whose second page fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include <kiv/sdk/jsonl.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/pagination/auto_pager.h>
#include <kiv/sdk/raw_json.h>
#include <kiv/sdk/sse.h>

#include "../sdk/fake_transport.h"
#include "cli/listprint/list_printer.h"
#include "cli/output/writer.h"
#include "listprint_fixture.h"

namespace kiv::cli::listprint {
namespace {

// Collects both outputs in memory and counts the calls made on the iterator. The printer takes
// ownership of the iterator, so the counters live in a shared object that the test can still read
// afterwards.
class ListPrinterTest : public ::testing::Test {
 protected:
  // Format, writers and title are set here whatever the caller passed; the other options come
  // through as given. opts is a copy, so the caller's own stays unchanged. The items are taken by
  // value too, and a copy of them still counts into the same calls_.
  base::Status Print(ScriptedItems items, int64_t max_items, std::string format,
                     output::ShowJSONOpts opts = {}) {
    opts.format = std::move(format);
    opts.stdout_writer = &out_;
    opts.stderr_writer = &err_;
    opts.title = "things list";
    return ShowJSONIterator(std::make_unique<ScriptedItems>(std::move(items)), max_items, opts);
  }
  ScriptedItems Items(int n) { return ScriptedItems(Ids(n), calls_); }

  output::StringWriter out_;
  output::StringWriter err_;
  std::shared_ptr<ScriptedCalls> calls_ = std::make_shared<ScriptedCalls>();
};

TEST_F(ListPrinterTest, FormatsAndLimits) {
  const std::string json1 = "{\n  \"id\": 1\n}\n", json2 = "{\n  \"id\": 2\n}\n",
                    json3 = "{\n  \"id\": 3\n}\n";
  // A negative limit, be it -1 or -5, means no limit. A limit of 0 prints nothing except in yaml,
  // where an empty list is still written as []. Format names are matched without regard to case.
  // The items are compact already, so raw and jsonl look the same here.
  struct Case {
    const char* format;
    int64_t max_items;
    std::string want;
  } cases[] = {
      {"json", -1, json1 + json2 + json3 + "{\n  \"id\": 4\n}\n"},
      {"json", 3, json1 + json2 + json3},
      {"json", 0, ""},
      {"auto", 1, json1},
      {"jsonl", -1, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n"},
      {"jsonl", 3, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n"},
      {"jsonl", 0, ""},
      {"yaml", -1, "- id: 1\n- id: 2\n- id: 3\n- id: 4\n"},
      {"yaml", 3, "- id: 1\n- id: 2\n- id: 3\n"},
      {"yaml", 0, "[]\n"},
      {"YAML", 0, "[]\n"},
      {"raw", -1, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n"},
      {"raw", 3, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n"},
      {"raw", 0, ""},
      {"JSONL", -5, "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n"},
  };
  for (const Case& c : cases) {
    // Text and counts add up over several Print calls, so each case starts from empty ones. The
    // counters are reset in place, which keeps the shared object that the next iterator receives.
    out_ = output::StringWriter();
    *calls_ = ScriptedCalls();
    auto s = Print(Items(4), c.max_items, c.format);
    ASSERT_TRUE(s) << c.format << " " << c.max_items << ": " << s.error().message();
    EXPECT_EQ(out_.text(), c.want) << c.format << " " << c.max_items;
    // The limit is counted down before asking: no item beyond it is fetched.
    int want_next = c.max_items < 0 ? 5 : static_cast<int>(c.max_items);
    // Without a limit there are 5 calls for 4 items, the last being the one that returns false.
    // With a limit of 3 there are exactly 3, as the printer stops without asking whether more
    // follow.
    EXPECT_EQ(calls_->next, want_next) << c.format << " " << c.max_items;
  }
  // err_ is not reset in the loop, so this one check covers every case above.
  EXPECT_EQ(err_.text(), "");
}

TEST_F(ListPrinterTest, EmptyList) {
  struct Case {
    const char* format;
    bool raw_output;
    std::string want;
  } cases[] = {
      {"yaml", false, "[]\n"}, {"yaml", true, ""}, {"json", false, ""}, {"jsonl", false, ""}};
  // Only yaml without raw_output has a text for an empty list; the other cases end with no output
  // and still succeed.
  for (const Case& c : cases) {
    out_ = output::StringWriter();
    output::ShowJSONOpts opts;
    opts.raw_output = c.raw_output;
    ASSERT_TRUE(Print(Items(0), -1, c.format, opts)) << c.format;
    EXPECT_EQ(out_.text(), c.want) << c.format << " raw=" << c.raw_output;
  }
}

TEST_F(ListPrinterTest, ErrorsEndTheListingAfterWhatWasPrinted) {
  // Fails at once: nothing, not even the empty yaml list.
  auto first = Print(Items(0).FailAtEnd("page one failed"), -1, "yaml");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "page one failed");
  EXPECT_EQ(out_.text(), "");

  // A failure the iterator already holds is the result even when no item is asked for.
  *calls_ = ScriptedCalls();
  // With no items the scripted error is there from the start, since 0 taken is already the end.
  // Next is never called under a limit of 0, so the printer can learn of the failure only by
  // asking Err.
  auto held = Print(Items(0).FailAtEnd("held"), 0, "json");
  ASSERT_FALSE(held);
  EXPECT_EQ(calls_->next, 0);
  EXPECT_EQ(held.error().message(), "held");

  // Off a terminal every item before the failure is already out.
  out_ = output::StringWriter();
  // Next returns true twice and then false; only Err tells this failure from a normal end of the
  // list.
  auto later = Print(Items(2).FailAtEnd("page two failed"), -1, "jsonl");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message(), "page two failed");
  EXPECT_EQ(out_.text(), "{\"id\":1}\n{\"id\":2}\n");

  out_ = output::StringWriter();
  // The index counts from 0, so 4 is the item with id 5. Next succeeds for it and the conversion
  // fails, which ends the listing: ids 1 to 4 are out, and id 6 is not printed although it would
  // convert.
  auto unconvertible = Print(Items(6).Unconvertible(4), -1, "jsonl");
  ASSERT_FALSE(unconvertible);
  EXPECT_EQ(unconvertible.error().message(), "json: unsupported value");
  EXPECT_EQ(out_.text(), "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n");

  out_ = output::StringWriter();
  // An unknown format is refused before any item is printed, even though two are waiting.
  auto bad_format = Print(Items(2), -1, "table");
  ASSERT_FALSE(bad_format);
  EXPECT_EQ(bad_format.error().message(),
            "Invalid format: table, valid formats are: auto, explore, json, jsonl, pretty, raw, "
            "yaml");
  EXPECT_EQ(out_.text(), "");
}

TEST_F(ListPrinterTest, ExploreOffATerminalPrintsJSON) {
  struct Case {
    bool explicit_format;
    bool stream;
    int items;
    bool warned;
  } cases[] = {{true, false, 2, true},
               {true, true, 0, true},
               {false, false, 2, false},
               {false, true, 2, false}};
  // The warning depends on explicit_format alone: it appears even for an empty list, and stream
  // makes no difference to it. Both writers are renewed because each case checks both texts.
  for (const Case& c : cases) {
    out_ = output::StringWriter();
    err_ = output::StringWriter();
    output::ShowJSONOpts opts;
    opts.explicit_format = c.explicit_format;
    opts.stream = c.stream;
    ASSERT_TRUE(Print(Items(c.items), -1, "Explore", opts));
    EXPECT_EQ(out_.text(), c.items ? "{\n  \"id\": 1\n}\n{\n  \"id\": 2\n}\n" : "");
    EXPECT_EQ(err_.text(), c.warned ? "Warning: Output format 'explore' not supported for "
                                      "non-terminal output; falling back to 'json'\n"
                                    : "");
  }
}

TEST_F(ListPrinterTest, TransformAppliesToEachItem) {
  output::ShowJSONOpts opts;
  // The path is applied to each item by itself, so the first prints as the JSON string "a", quotes
  // included.
  opts.transform = "name";
  ScriptedItems items({R"({"name":"a"})", R"({"id":2})"}, calls_);
  ASSERT_TRUE(Print(std::move(items), -1, "jsonl", opts));
  // An item the path selects nothing in prints whole.
  EXPECT_EQ(out_.text(), "\"a\"\n{\"id\":2}\n");
}

TEST_F(ListPrinterTest, PrintsAnAutoPagerAndItsFailureOnPageTwo) {
  sdk::testing::FakeTransport fake;
  const sdk::testing::FakeReply::HeaderList json = {{"Content-Type", "application/json"}};
  fake.Add({200, json, R"({"data":[{"id":"a", "n":1.50},{"id":"b"}],"next_page":"c1"})"});
  fake.Add({500, json, R"({"type":"error","error":{"type":"api_error","message":"down"}})"});
  // Retries are off so that the 500 for page two is final. With the next_page of the first reply
  // leading to the second request, exactly two requests are sent.
  sdk::RequestOptions options = {sdk::option::WithBaseURL("http://api.test/"),
                                 sdk::option::WithHTTPClient(&fake),
                                 sdk::option::WithMaxRetries(0)};
  auto pager = sdk::pagination::ListAutoPaging<sdk::pagination::PageCursor<>>(
      base::Context::Background(), "v1/things", {}, options);
  output::ShowJSONOpts opts;
  opts.format = "raw";
  opts.stdout_writer = &out_;
  auto s = ShowJSONIterator(std::move(pager), -1, opts);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("500"), std::string::npos) << s.error().message();
  // The items as the service wrote them, spacing and number spelling included.
  EXPECT_EQ(out_.text(), "{\"id\":\"a\", \"n\":1.50}\n{\"id\":\"b\"}\n");
  EXPECT_EQ(fake.sent.size(), 2u);
}

// Records each write with the number of requests the auto-pager had sent by then; fails them
// all when the reader is gone.
class PageWatchingWriter : public output::Writer {
 public:
  // The defaulted comparison lets a test compare the whole list of writes, contents and timing, in
  // one expectation.
  struct Entry {
    std::string bytes;
    size_t requests_sent;
    bool operator==(const Entry&) const = default;
  };
  PageWatchingWriter(const sdk::testing::FakeTransport& fake, bool reader_gone)
      : fake_(fake), reader_gone_(reader_gone) {}
  // The write is recorded before it may fail, so the attempt made after the reader has gone can be
  // checked as well.
  base::Status Write(std::string_view bytes) override {
    writes.push_back({std::string(bytes), fake_.sent.size()});
    if (reader_gone_) {
      // The cause carries EPIPE, the error code for writing to a pipe that nobody reads any more.
      return base::Fail(base::Error("write |1: broken pipe",
                                    std::make_shared<output::WriteFileError>("|1", EPIPE)));
    }
    return {};
  }
  std::vector<Entry> writes;

 private:
  // Held by reference, so the transport must outlive the writer; the test declares it first.
  const sdk::testing::FakeTransport& fake_;
  bool reader_gone_;
};

TEST_F(ListPrinterTest, WritesEachPageTogetherBeforeFetchingTheNext) {
  using Entry = PageWatchingWriter::Entry;
  // The three items of page one are expected as a single write, not as one write per item.
  const std::string page_one = "{\"id\":\"a\"}\n{\"id\":\"b\"}\n{\"id\":\"c\"}\n";
  for (bool reader_gone : {false, true}) {
    sdk::testing::FakeTransport fake;
    const sdk::testing::FakeReply::HeaderList json = {{"Content-Type", "application/json"}};
    fake.Add({200, json, R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}],"next_page":"c1"})"});
    fake.Add({200, json, R"({"data":[{"id":"d"}]})"});
    sdk::RequestOptions options = {sdk::option::WithBaseURL("http://api.test/"),
                                   sdk::option::WithHTTPClient(&fake),
                                   sdk::option::WithMaxRetries(0)};
    auto pager = sdk::pagination::ListAutoPaging<sdk::pagination::PageCursor<>>(
        base::Context::Background(), "v1/things", {}, options);
    PageWatchingWriter out(fake, reader_gone);
    output::ShowJSONOpts opts;
    opts.format = "jsonl";
    opts.stdout_writer = &out;
    // A reader that went away is no error.
    auto s = ShowJSONIterator(std::move(pager), -1, opts);
    ASSERT_TRUE(s) << s.error().message();
    if (reader_gone) {
      // The failed write ends the listing: the second page is never asked for.
      EXPECT_EQ(out.writes, (std::vector<Entry>{{page_one, 1}}));
      EXPECT_EQ(fake.sent.size(), 1u);
    } else {
      // The 1 shows that page one was written while only its own request had been sent; the 2
      // belongs to page two, which names no next page and so ends the listing.
      EXPECT_EQ(out.writes, (std::vector<Entry>{{page_one, 1}, {"{\"id\":\"d\"}\n", 2}}));
    }
  }
}

// Wraps a text as the body of a successful reply, so that a stream can be read without any
// transport. The reply owns the body, and the caller shares the reply with the stream.
std::shared_ptr<sdk::Reply> ReplyWithBody(std::string body) {
  auto reply = std::make_shared<sdk::Reply>();
  reply->response.status = 200;
  reply->response.body = std::make_unique<http::StringBody>(std::move(body));
  return reply;
}

TEST_F(ListPrinterTest, PrintsStreamsOfRawValues) {
  output::ShowJSONOpts opts;
  opts.format = "jsonl";
  opts.stdout_writer = &out_;
  // The jsonl format rewrites each value compactly: the blank in {"a": 1} is gone from the output,
  // whereas the raw format keeps such spacing.
  auto lines = sdk::jsonl::NewStream<sdk::RawJSON>(ReplyWithBody("{\"a\": 1}\n{\"b\":2}\n"), {});
  ASSERT_TRUE(ShowJSONIterator(std::move(lines), -1, opts));
  EXPECT_EQ(out_.text(), "{\"a\":1}\n{\"b\":2}\n");

  // Assigning to out_ empties it in place, so the pointer in opts.stdout_writer stays valid for
  // the second listing.
  out_ = output::StringWriter();
  opts.stream = true;
  auto events = sdk::sse::NewStream<sdk::RawJSON>(
      ReplyWithBody("event: message_start\ndata: {\"x\":1}\n\nevent: ping\ndata: {}\n\n"
                    "event: error\ndata: overloaded\n\n"),
      {});
  // The first event prints its data and the ping prints nothing. The error event ends the stream,
  // and its data becomes the end of the message, while the line already written stays.
  auto s = ShowJSONIterator(std::move(events), -1, opts);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "received error while streaming: overloaded");
  EXPECT_EQ(out_.text(), "{\"x\":1}\n");
}

}  // namespace
}  // namespace kiv::cli::listprint
