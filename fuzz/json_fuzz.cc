// libFuzzer target for the lenient indexer and the strict scanner: neither may crash on any
// input, the index must stay inside the text, the one-pass check and index must agree with both,
// and for valid text the printers and the editor must agree with the scanner. Built and run by
// scripts/fuzz.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/json/document.h>
#include <kiv/json/editor.h>
#include <kiv/json/indent.h>
#include <kiv/json/quick_check.h>
#include <kiv/json/scanner.h>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckIndex(const kiv::json::Document& doc) {
  const kiv::json::DocumentData& data = *doc.root().data();
  const size_t slots = data.nodes.size();
  Check(slots != 0);
  size_t n = doc.bytes().size();
  for (uint32_t i = 0; i < slots; i = data.following(i)) {
    Check(data.begin(i) <= data.end(i) && data.end(i) <= n);
    Check(data.key_begin(i) <= data.key_end(i) && data.key_end(i) <= n);
    Check(data.next(i) > i && data.next(i) <= slots);
    kiv::json::View v(&data, i);
    size_t children = 0;
    for (kiv::json::View child : v) {
      (void)child;
      ++children;
    }
    Check(children == data.size(i));
    std::string_view key = v.raw_key();
    Check(key.empty() || (key.size() >= 2 && key.front() == '"' && key.back() == '"'));
    (void)v.String();
    (void)v.key();
    (void)v.Double();
    (void)v.Int();
  }
}

// The one-pass check and index must give what the check and the lenient indexer give apart.
void CheckParseValid(std::string_view text, const kiv::json::Document& parsed, bool valid) {
  kiv::base::Result<kiv::json::Document> checked =
      kiv::json::Document::ParseValid(std::string(text));
  Check(checked.has_value() == valid);
  if (!valid) {
    Check(checked.error().message() == kiv::json::Validate(text).error().message());
    return;
  }
  std::vector<kiv::json::Node> lenient;
  kiv::json::internal::IndexLeniently(text, lenient);
  Check(checked->bytes() == parsed.bytes() && checked->nodes().size() == lenient.size());
  for (size_t i = 0; i < lenient.size(); ++i) {
    Check(checked->nodes()[i].begin == lenient[i].begin);
    Check(checked->nodes()[i].tag == lenient[i].tag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kiv::json::Document doc = kiv::json::Document::Parse(std::string(text));
  CheckIndex(doc);

  std::string compact;
  bool valid = kiv::json::AppendCompact(compact, text, true).has_value();
  Check(valid == kiv::json::Valid(text));
  Check(!doc.root().data()->checked || valid);  // Parse marks only text that is valid
  CheckParseValid(text, doc, valid);
  if (!valid) return 0;
  Check(kiv::json::Valid(compact));

  std::string indented;
  Check(kiv::json::AppendIndent(indented, text, "", "  ").has_value());
  Check(kiv::json::Valid(indented));
  while (!indented.empty() && (indented.back() == ' ' || indented.back() == '\n' ||
                               indented.back() == '\t' || indented.back() == '\r')) {
    indented.pop_back();
  }
  std::string from_index;
  kiv::json::AppendIndented(doc.root(), "", "  ", from_index);
  Check(from_index == indented);

  if (doc.root().IsObject()) {
    auto set = kiv::json::SetMember(text, "k", "[1]");
    Check(set.has_value() && kiv::json::Valid(*set));
    kiv::json::Document edited = kiv::json::Document::Parse(*set);
    Check(edited.root().Get("k").RawJSON() == "[1]");
    auto deleted = kiv::json::DeleteMember(*set, "k");
    Check(deleted.has_value() && kiv::json::Valid(*deleted));
    Check(!kiv::json::Document::Parse(*deleted).root().Get("k").exists());
  }
  return 0;
}
