#include "apply/reply_reader.h"

#include <string>
#include <utility>

#include <kiv/json/packed_traits.h>

#include "apply/tree_traits.h"
#include "yaml/document.h"
#include "yaml/json_events.h"

namespace kiv::apply {
namespace {

using json::Number;
using json::Value;

// JSON's own scalars: a quoted text as written, the three words, and every other plain scalar
// the scanner passed is a number, kept as its literal.
struct ReplyTraits : TreeTraits {
  static Value Scalar(const yaml::Event& e, int /*depth*/) {
    if (!e.resolve) return Value(std::string(e.text));
    if (e.text == "null") return Value();
    if (e.text == "true") return Value(true);
    if (e.text == "false") return Value(false);
    return Value(Number::Literal(std::string(e.text)));
  }
};

}  // namespace

base::Result<Value> ReadReply(std::string_view json) {
  if (yaml::OpensJsonContainer(json)) {
    ReplyTraits traits;
    // Packed, a reply of small items takes about a quarter more than its text (a number is
    // kept as its literal, a collection has a header of 5 bytes): room for half more covers
    // it, and room not written costs no memory.
    json::PackingTraits<ReplyTraits> packing(traits, json.size() + json.size() / 2);
    yaml::JsonEvents events(json);
    auto read = yaml::DocumentReader<json::PackingTraits<ReplyTraits>>(json, packing).Read(events);
    if (read && read->count == 1) return std::move(read->value);
  }
  return json::ParseJSON(json);
}

}  // namespace kiv::apply
