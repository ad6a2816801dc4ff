// The server-sent-event decoder on any reply body, cut into pieces at every split point (a
// sample for long bodies): the events and the final error must not depend on where the body
// was cut. The events are then read as a message stream and folded by the accumulator, whose
// message text must stay one JSON value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/messages_stream.h>
#include <kiv/json/scanner.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/sse.h>

#include "fuzz/fuzz_util.h"
#include "fuzz/pieces_body.h"

namespace {

std::shared_ptr<kiv::sdk::Reply> ReplyOf(std::string_view bytes, std::vector<size_t> cuts) {
  auto reply = std::make_shared<kiv::sdk::Reply>();
  reply->response.status = 200;
  reply->response.body = std::make_unique<kiv::fuzz::PiecesBody>(bytes, std::move(cuts));
  return reply;
}

struct Outcome {
  std::vector<kiv::sdk::sse::Event> events;
  std::string error;
  bool operator==(const Outcome& o) const {
    if (error != o.error || events.size() != o.events.size()) return false;
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].type != o.events[i].type || events[i].data != o.events[i].data) return false;
    }
    return true;
  }
};

Outcome Decode(std::string_view bytes, std::vector<size_t> cuts) {
  kiv::sdk::sse::EventStreamDecoder decoder(ReplyOf(bytes, std::move(cuts)));
  Outcome out;
  while (decoder.Next()) out.events.push_back(decoder.Current());
  if (auto err = decoder.Err()) out.error = err->message();
  return out;
}

void Accumulate(std::string_view bytes) {
  using Event = kiv::sdk::Owned<kiv::api::MessageStreamEventUnion>;
  auto stream = kiv::sdk::sse::NewStream<Event>(ReplyOf(bytes, {}), {});
  kiv::sdk::messages::MessageAccumulator accumulator;
  while (stream.Next()) {
    (void)accumulator.Accumulate(*stream.Current());
    kiv::fuzz::Check(kiv::json::Valid(accumulator.RawJSON()),
                     "accumulated message is not valid JSON");
  }
  (void)accumulator.Message()->RawJSON();
  (void)accumulator.AllInputsValid();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome whole = Decode(bytes, {});
  for (std::vector<size_t>& cuts : kiv::fuzz::CutPlans(size)) {
    kiv::fuzz::Check(Decode(bytes, std::move(cuts)) == whole,
                     "events depend on where the body is cut");
  }
  Accumulate(bytes);
  return 0;
}
