// The transform path parser and evaluator. The input is a path, a line feed, and a document
// (any bytes, as a reply may hold). Evaluation runs on a small stack so that recursion over
// the path's or the document's nesting shows at a depth a fuzzer reaches. A result is read
// through every accessor; on a valid document it must be one JSON value, unless the path asks
// for a layout of its own. The path line also serves as a member name: the escaped form of a
// name must select exactly that member.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/json/document.h>
#include <kiv/json/path.h>
#include <kiv/json/scanner.h>
#include <kiv/json/writer.h>

#include "fuzz/fuzz_util.h"

namespace {

void ReadAll(kiv::json::View v, int depth) {
  (void)v.RawJSON();
  (void)v.String();
  (void)v.key();
  if (depth > 64) return;
  for (kiv::json::View child : v) ReadAll(child, depth + 1);
}

void Evaluate(std::string_view path, std::string_view text) {
  kiv::json::Document doc = kiv::json::Document::Parse(std::string(text));
  kiv::json::PathResult result = kiv::json::Get(doc.root(), path);
  (void)result.kind();
  (void)result.String();
  ReadAll(result.view(), 0);
  // "@pretty" writes its options' prefix and indent as given, and they need not be blanks.
  bool free_layout = path.find("@pretty:") != std::string_view::npos;
  if (result.exists() && kiv::json::Valid(text) && !free_layout) {
    kiv::fuzz::Check(kiv::json::Valid(result.RawJSON()),
                     "a result of a valid document is not valid JSON");
  }
}

void EscapedKeySelectsIt(std::string_view key) {
  std::string text = "{";
  kiv::json::AppendString(text, key, false);
  text += ":7,\"x\":8}";
  kiv::json::Document doc = kiv::json::Document::Parse(text);
  // The name as the document holds it: invalid UTF-8 was replaced when it was written.
  std::string name = (*doc.root().begin()).key();
  kiv::json::PathResult got = kiv::json::Get(doc.root(), kiv::json::EscapePathKey(name));
  kiv::fuzz::Check(got.exists() && got.RawJSON() == "7",
                   "an escaped member name does not select it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view path = input.substr(0, nl);
  std::string_view text = nl == std::string_view::npos ? "" : input.substr(nl + 1);
  kiv::fuzz::RunOnSmallStack([&] {
    Evaluate(path, text);
    if (!path.empty()) EscapedKeySelectsIt(path);
  });
  return 0;
}
