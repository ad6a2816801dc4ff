/*
 * Runs the line-delimited JSON stream over a reply body that arrives in pieces and may end in a
 * read error. Each test builds a stream, steps it with Next and Current, then asks Err whether it
 * ended cleanly or failed.
 */
#include "kiv/sdk/jsonl.h"

#include <gtest/gtest.h>

#include <kiv/sdk/raw_json.h>

#include "fake_transport.h"

namespace kiv::sdk {
namespace {

// Pieces are chunks of the body, not lines; fail is the error the body gives after the last piece.
jsonl::Stream<RawJSON> StreamOf(std::vector<std::string> pieces,
                                std::optional<base::Error> fail = {}) {
  auto reply = std::make_shared<Reply>();
  reply->response.body = std::make_unique<testing::PieceBody>(std::move(pieces), std::move(fail));
  return jsonl::NewStream<RawJSON>(reply, {});
}

std::vector<std::string> Drain(jsonl::Stream<RawJSON>& s) {
  std::vector<std::string> out;
  while (s.Next()) out.push_back(s.Current().raw);
  return out;
}

TEST(JsonlStream, LastLineWithoutLineFeed) {
  // The carriage return is dropped along with its line feed, and the third object counts although
  // no line feed follows it.
  auto s = StreamOf({"{\"a\":1}\n{\"a\":2}\r\n", "{\"a\":3}"});
  EXPECT_EQ(Drain(s), (std::vector<std::string>{"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}));
  EXPECT_FALSE(s.Err());
}

TEST(JsonlStream, EmptyLineIsADecodingFailure) {
  auto s = StreamOf({"{\"a\":1}\n\n{\"a\":2}\n"});
  // The failure ends the stream, so the valid object after the blank line is not delivered.
  EXPECT_EQ(Drain(s), (std::vector<std::string>{"{\"a\":1}"}));
  ASSERT_TRUE(s.Err());
  EXPECT_EQ(s.Current().raw, "");  // the fresh value, not the previous one
  EXPECT_FALSE(s.Next());
}

TEST(JsonlStream, BrokenLineAfterReadFailureIsNotDelivered) {
  auto s = StreamOf({"{\"a\":1}\n{\"a\":"}, base::Error("unexpected EOF"));
  EXPECT_EQ(Drain(s), (std::vector<std::string>{"{\"a\":1}"}));
  ASSERT_TRUE(s.Err());
  // The read error is reported, not a decoding error for the cut-off fragment.
  EXPECT_EQ(s.Err()->message(), "unexpected EOF");
}

TEST(JsonlStream, WithoutReply) {
  auto none = jsonl::NewStream<RawJSON>(nullptr, {});
  EXPECT_FALSE(none.Next());
  ASSERT_TRUE(none.Err());
  EXPECT_EQ(none.Err()->message(), "No streaming response body");
  // An error handed in with the null reply takes the place of the missing-body message.
  auto failed = jsonl::NewStream<RawJSON>(nullptr, std::unexpected(base::Error("quorvelid: 404")));
  EXPECT_FALSE(failed.Next());
  EXPECT_EQ(failed.Err()->message(), "quorvelid: 404");
}

}  // namespace
}  // namespace kiv::sdk
