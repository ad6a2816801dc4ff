#include "apply/yaml_reader.h"

#include <string>
#include <utility>

#include <kiv/json/packed_traits.h>

#include "apply/tree_traits.h"
#include "yaml/document.h"
#include "yaml/parser.h"
#include "yaml/scalar.h"
#include "yaml/text.h"

namespace kiv::apply {
namespace {

// Declarations keep the scalar rules they were written under: YAML 1.2's core schema.
struct DeclarationTraits : TreeTraits {
  static Value Scalar(const yaml::Event& e, int /*depth*/) {
    if (!e.resolve) return Value(std::string(e.text));
    if (yaml::IsNullWord(e.text)) return Value();
    return yaml::ResolveScalar(e, yaml::PlainRules::kDeclaration);
  }
};

base::Result<yaml::Document<Value>> Read(std::string_view text) {
  std::string converted;
  KIV_ASSIGN_OR_RETURN(std::string_view document, yaml::ReaderText(text, true, converted));
  DeclarationTraits traits;
  // A declaration may be large: below its root it is packed rather than a tree.
  json::PackingTraits<DeclarationTraits> packing(traits);
  return yaml::ReadDocument(document, packing);
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

base::Result<Value> ParseYAML(std::string_view text) {
  if (Blank(text)) return Value();
  auto read = Read(text);
  if (!read && read.error().Is<yaml::Unreadable>()) {
    return base::Fail(yaml::CouldNotRead("the text", text.size(), read.error()));
  }
  if (!read) return base::Fail(read.error());
  if (read->count > 1) return base::Fail(yaml::SecondDocument(read->second));
  return std::move(read->value);
}

base::Result<Object> ParseYAMLMap(std::string_view text, std::string_view label) {
  if (Blank(text)) return Object{};
  auto read = Read(text);
  if (!read && read.error().Is<yaml::Unreadable>()) {
    return base::Fail(yaml::CouldNotRead(label, text.size(), read.error()));
  }
  if (!read) return base::Fail(base::Error::Wrap("parsing " + std::string(label), read.error()));
  if (read->count > 1) {
    return base::Fail(std::string(label) + " holds " + std::to_string(read->count) +
                      " YAML documents; declare one resource per file");
  }
  Value& v = read->value;
  if (!v.IsObject()) {
    return base::Fail("parsing " + std::string(label) + ": expected a mapping, got " +
                      std::string(KindName(v)));
  }
  return std::move(v.AsObject());
}

}  // namespace kiv::apply
