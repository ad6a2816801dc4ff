// The JSON-lines reader (message batch results) and the line reader under it, on any reply
// body cut into pieces at every split point (a sample for long bodies): the values, the lines
// and the final error must not depend on where the body was cut, for the reader's own line
// limit and for a small one that long lines reach.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/json/scanner.h>
#include <kiv/sdk/jsonl.h>
#include <kiv/sdk/line_scanner.h>
#include <kiv/sdk/raw_json.h>

#include "fuzz/fuzz_util.h"
#include "fuzz/pieces_body.h"

namespace {

struct Outcome {
  std::vector<std::string> values;
  std::string error;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadValues(std::string_view bytes, std::vector<size_t> cuts) {
  auto reply = std::make_shared<kiv::sdk::Reply>();
  reply->response.status = 200;
  reply->response.body = std::make_unique<kiv::fuzz::PiecesBody>(bytes, std::move(cuts));
  auto stream = kiv::sdk::jsonl::NewStream<kiv::sdk::RawJSON>(reply, {});
  Outcome out;
  while (stream.Next()) {
    kiv::fuzz::Check(kiv::json::Valid(stream.Current().raw), "a value read is not valid JSON");
    out.values.push_back(stream.Current().raw);
  }
  if (stream.Err()) out.error = stream.Err()->message();
  return out;
}

Outcome ReadLines(std::string_view bytes, std::vector<size_t> cuts, size_t max_line) {
  kiv::fuzz::PiecesBody body(bytes, std::move(cuts));
  kiv::sdk::LineScanner scanner(&body, max_line);
  Outcome out;
  std::string_view line;
  while (scanner.Scan(&line)) {
    kiv::fuzz::Check(line.find('\n') == std::string_view::npos, "a line holds a line feed");
    kiv::fuzz::Check(line.size() < max_line, "a line is longer than the limit");
    out.values.emplace_back(line);
  }
  if (scanner.err()) out.error = scanner.err()->message();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr size_t kSmallLimit = 40;
  const Outcome values = ReadValues(bytes, {});
  const Outcome lines = ReadLines(bytes, {}, kiv::sdk::kMaxStreamLine);
  const Outcome short_lines = ReadLines(bytes, {}, kSmallLimit);
  for (const std::vector<size_t>& cuts : kiv::fuzz::CutPlans(size)) {
    kiv::fuzz::Check(ReadValues(bytes, cuts) == values, "values depend on where the body is cut");
    kiv::fuzz::Check(ReadLines(bytes, cuts, kiv::sdk::kMaxStreamLine) == lines,
                     "lines depend on where the body is cut");
    kiv::fuzz::Check(ReadLines(bytes, cuts, kSmallLimit) == short_lines,
                     "limited lines depend on where the body is cut");
  }
  return 0;
}
