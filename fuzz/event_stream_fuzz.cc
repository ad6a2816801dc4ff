// The event-stream decoder (the framing of streamed cloud replies). Checksums stop almost any
// random bytes at the prelude, so the input is used twice: once as it is, and once framed into
// messages with correct lengths and checksums around the fuzzer's header and payload bytes,
// which reaches the header parser. The messages a stream yields must not depend on where its
// body was cut, must equal those decoded one at a time, and must read back the same after
// being encoded again. The framed stream is also translated into server-sent events.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/http/string_body.h>
#include <kiv/sdk/cloud/bedrock.h>
#include <kiv/sdk/cloud/event_stream.h>
#include <kiv/sdk/sse.h>

#include "fuzz/fuzz_util.h"
#include "fuzz/pieces_body.h"

namespace {

using kiv::sdk::cloud::EventStreamMessage;

bool Same(const EventStreamMessage& a, const EventStreamMessage& b) {
  return a.headers == b.headers && a.payload == b.payload;
}

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Each piece between 0xFF bytes becomes one message: its first byte says how many of the
// following bytes are the header section, the rest is the payload.
std::string Frame(std::string_view input, std::vector<std::string>* frames) {
  std::string stream;
  size_t start = 0;
  while (start < input.size()) {
    size_t end = input.find('\xff', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    size_t headers_len = std::min<size_t>(static_cast<unsigned char>(piece[0]), piece.size() - 1);
    std::string_view rest = piece.substr(1);
    std::string frame;
    PutBe32(frame, static_cast<uint32_t>(12 + rest.size() + 4));
    PutBe32(frame, static_cast<uint32_t>(headers_len));
    PutBe32(frame, Crc(frame));
    frame += rest;
    PutBe32(frame, Crc(frame));
    frames->push_back(frame);
    stream += frame;
  }
  return stream;
}

struct Outcome {
  std::vector<EventStreamMessage> messages;
  std::string error;
};

Outcome DecodeStream(std::string_view bytes, std::vector<size_t> cuts) {
  kiv::fuzz::PiecesBody body(bytes, std::move(cuts));
  kiv::sdk::cloud::EventStreamDecoder decoder(&body);
  Outcome out;
  for (;;) {
    kiv::base::Result<EventStreamMessage> m = decoder.Next();
    if (!m) {
      out.error = m.error().message();
      break;
    }
    out.messages.push_back(std::move(*m));
  }
  return out;
}

void CheckStream(std::string_view bytes) {
  const Outcome whole = DecodeStream(bytes, {});
  for (const EventStreamMessage& m : whole.messages) {
    auto again = kiv::sdk::cloud::DecodeEventStreamMessage(
        kiv::sdk::cloud::EncodeEventStreamMessage(m.headers, m.payload));
    kiv::fuzz::Check(again.has_value() && Same(*again, m),
                     "a re-encoded message reads differently");
  }
  for (std::vector<size_t>& cuts : kiv::fuzz::CutPlans(bytes.size())) {
    Outcome cut = DecodeStream(bytes, std::move(cuts));
    kiv::fuzz::Check(cut.error == whole.error && cut.messages.size() == whole.messages.size(),
                     "messages depend on where the body is cut");
    for (size_t i = 0; i < cut.messages.size(); ++i) {
      kiv::fuzz::Check(Same(cut.messages[i], whole.messages[i]),
                       "messages depend on where the body is cut");
    }
  }
}

void Translate(std::string_view bytes) {
  auto reply = std::make_shared<kiv::sdk::Reply>();
  reply->response.status = 200;
  reply->response.body = std::make_unique<kiv::sdk::cloud::bedrock::SseTranslatingBody>(
      std::make_unique<kiv::http::StringBody>(std::string(bytes)));
  kiv::sdk::sse::EventStreamDecoder events(reply);
  while (events.Next()) (void)events.Current();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)kiv::sdk::cloud::DecodeEventStreamMessage(input);
  CheckStream(input);

  std::vector<std::string> frames;
  std::string stream = Frame(input, &frames);
  const Outcome whole = DecodeStream(stream, {});
  size_t i = 0;
  for (; i < frames.size(); ++i) {
    auto one = kiv::sdk::cloud::DecodeEventStreamMessage(frames[i]);
    if (!one) break;
    kiv::fuzz::Check(i < whole.messages.size() && Same(*one, whole.messages[i]),
                     "a stream's message differs from the same message alone");
  }
  kiv::fuzz::Check(i == whole.messages.size(), "a stream yields a message that alone fails");
  CheckStream(stream);
  Translate(stream);
  return 0;
}
