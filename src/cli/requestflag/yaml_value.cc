#include "cli/requestflag/yaml_value.h"

// yaml-cpp's node templates trip g++ 12's dangling-pointer analysis when instantiated at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>
#include <yaml-cpp/yaml.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/gofloat.h"
#include "cli/requestflag/scalar.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace requestflag {
namespace {

bool IsFloatSyntax(const std::string& s) {
  // [sign] digits "." digits [e [sign] digits], with exactly one "." and at least one digit.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i >= s.size() || s[i] != '.') return false;
  ++i;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Resolves a plain (unquoted, untagged) scalar.
Value ResolvePlain(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return HUGE_VAL;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -HUGE_VAL;
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::nan("");
  if (s.empty()) return s;
  char c = s[0];
  if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return s;
  std::string plain;
  for (char ch : s) {
    if (ch != '_') plain += ch;
  }
  if (auto i = ParseInt(plain))
    return *i;
  else if (i.error().Is<OutOfRangeError>()) {
    // Too large for 64 bits: still a number.
    bool all_digits = true;
    for (size_t k = (plain[0] == '-' || plain[0] == '+') ? 1 : 0; k < plain.size(); ++k) {
      all_digits = all_digits && std::isdigit(static_cast<unsigned char>(plain[k]));
    }
    if (all_digits) return std::strtod(plain.c_str(), nullptr);
  }
  if (IsFloatSyntax(plain)) return std::strtod(plain.c_str(), nullptr);
  return s;
}

// The reader shares one node among all the aliases of its anchor, but a flag value copies
// each alias in full, so a few lines of nested aliases could ask for gigabytes. What the
// aliases add, counted in the memory their copies would take, is capped.
constexpr uint64_t kAliasExpansionLimit = uint64_t{64} << 20;
// A rough cost of one node besides its text: the value, its place in a list or map.
constexpr uint64_t kNodeCost = 64;

struct AliasFault {
  std::string message;
};

// Reads the document's events once, before it is loaded, adding up what each anchored node
// costs and what every alias would add by copying it. Throws AliasFault as soon as the
// copies pass the limit, or when an alias sits inside the node it refers to (a node that
// holds itself has no finite copy).
class AliasMeter : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Leaf(anchor, kNodeCost); }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Leaf(anchor, kNodeCost + value.size());
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = sizes_.find(anchor);
    if (it == sizes_.end()) {
      throw AliasFault{"yaml: line " + std::to_string(mark.line + 1) +
                       ": an alias refers to the node that holds it"};
    }
    added_ += it->second;
    if (added_ > kAliasExpansionLimit) {
      throw AliasFault{"yaml: line " + std::to_string(mark.line + 1) +
                       ": aliases expand the document beyond " +
                       std::to_string(kAliasExpansionLimit >> 20) + " MiB"};
    }
    Add(it->second);
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open_.push_back({anchor, kNodeCost});
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open_.push_back({anchor, kNodeCost});
  }
  void OnMapEnd() override { Close(); }

 private:
  struct OpenNode {
    YAML::anchor_t anchor;
    uint64_t cost;
  };

  // Costs stay below the document's size plus the limit, so the sums cannot overflow.
  void Add(uint64_t cost) {
    if (!open_.empty()) open_.back().cost += cost;
  }
  void Leaf(YAML::anchor_t anchor, uint64_t cost) {
    if (anchor != YAML::NullAnchor) sizes_[anchor] = cost;
    Add(cost);
  }
  void Close() {
    OpenNode done = open_.back();
    open_.pop_back();
    Leaf(done.anchor, done.cost);
  }

  std::vector<OpenNode> open_;
  std::unordered_map<YAML::anchor_t, uint64_t> sizes_;
  uint64_t added_ = 0;
};

// Whether `text` is a whole UTF-16 or UTF-32 document behind its byte-order mark.
bool IsWideDocument(std::string_view text) {
  if (text.starts_with(std::string_view("\0\0\xFE\xFF", 4)) ||
      text.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
    return text.size() % 4 == 0;
  }
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return text.size() % 2 == 0;
  return false;
}

// The reader guesses UTF-16 or UTF-32 from a byte-order mark or from NUL bytes at the start,
// which would turn a value like FF FE C3 into nothing at all. Unless a document is wide text
// in full, it is read as UTF-8: bytes that are not UTF-8 become U+FFFD, one per byte as in
// every other text, and a leading UTF-8 mark pins the reader to UTF-8 (the reader drops one
// such mark, the text's own or the one added).
std::string AsReaderInput(std::string_view text, YamlSource source) {
  if (source == YamlSource::kDocument && IsWideDocument(text)) return std::string(text);
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  std::string out;
  out.reserve(text.size() + kUtf8Mark.size());
  if (!text.starts_with(kUtf8Mark)) out = kUtf8Mark;
  size_t i = 0;
  while (i < text.size()) {
    json::DecodedRune r = json::DecodeRune(text.substr(i));
    if (r.rune == json::kReplacementChar && r.width == 1) {
      json::AppendRune(json::kReplacementChar, out);
    } else {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::string KindTag(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Map:
      return "!!map";
    case YAML::NodeType::Sequence:
      return "!!seq";
    case YAML::NodeType::Null:
      return "!!null";
    default:
      return "!!str `" + n.Scalar() + "`";
  }
}

base::Error Mismatch(const YAML::Node& n, std::string_view into) {
  std::string line = std::to_string(n.Mark().line + 1);
  return base::Error("yaml: unmarshal errors:\n  line " + line + ": cannot unmarshal " +
                     KindTag(n) + " into " + std::string(into));
}

base::Result<Value> ToAny(const YAML::Node& n);

base::Result<Object> ToObject(const YAML::Node& n) {
  Object out;
  std::set<std::string> seen;
  for (auto it = n.begin(); it != n.end(); ++it) {
    // The iterator hands out a temporary pair: keep copies of its nodes.
    const YAML::Node key_node = it->first;
    const YAML::Node value_node = it->second;
    std::string key = key_node.IsNull() ? "" : key_node.IsScalar() ? key_node.Scalar() : "";
    if (!key_node.IsScalar() && !key_node.IsNull()) {
      return base::Fail("yaml: line " + std::to_string(key_node.Mark().line + 1) +
                        ": invalid map key");
    }
    if (!seen.insert(key).second) {
      return base::Fail("yaml: unmarshal errors:\n  line " +
                        std::to_string(key_node.Mark().line + 1) + ": mapping key \"" + key +
                        "\" already defined");
    }
    auto v = ToAny(value_node);
    if (!v) return std::unexpected(v.error());
    out.emplace(std::move(key), std::move(*v));
  }
  return out;
}

base::Result<Value> ToAny(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Value(Null{});
    case YAML::NodeType::Scalar: {
      const std::string& tag = n.Tag();
      if (tag == "?") return ResolvePlain(n.Scalar());
      if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value(n.Scalar());
      return ResolvePlain(n.Scalar());
    }
    case YAML::NodeType::Sequence: {
      List out;
      for (const auto& item : n) {
        auto v = ToAny(item);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case YAML::NodeType::Map: {
      auto o = ToObject(n);
      if (!o) return std::unexpected(o.error());
      return Value(std::move(*o));
    }
  }
  return Value(Null{});
}

base::Result<Value> ToTyped(const YAML::Node& n, YamlTarget target) {
  if (target == YamlTarget::kAny) return ToAny(n);
  if (n.IsNull() || !n.IsDefined()) return Value();
  if (target == YamlTarget::kObject) {
    if (!n.IsMap()) return base::Fail(Mismatch(n, "map[string]interface {}"));
    auto o = ToObject(n);
    if (!o) return std::unexpected(o.error());
    return Value(std::move(*o));
  }
  if (!n.IsSequence()) {
    return base::Fail(Mismatch(n, target == YamlTarget::kTextList     ? "[]string"
                                  : target == YamlTarget::kObjectList ? "[]map[string]interface {}"
                                                                      : "[]interface {}"));
  }
  List out;
  for (const auto& item : n) {
    switch (target) {
      case YamlTarget::kTextList:
        if (item.IsNull()) {
          out.emplace_back(std::string());
        } else if (item.IsScalar()) {
          out.emplace_back(item.Scalar());
        } else {
          return base::Fail(Mismatch(item, "string"));
        }
        break;
      case YamlTarget::kObjectList:
        if (item.IsNull()) {
          out.emplace_back(Null{});
        } else if (item.IsMap()) {
          auto o = ToObject(item);
          if (!o) return std::unexpected(o.error());
          out.emplace_back(std::move(*o));
        } else {
          return base::Fail(Mismatch(item, "map[string]interface {}"));
        }
        break;
      default: {
        auto v = ToAny(item);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
    }
  }
  return Value(std::move(out));
}

// A text that would read back as something else, or that breaks flow syntax, is quoted.
bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  if (s == "null" || s == "Null" || s == "NULL" || s == "~") return true;
  if (!ResolvePlain(s).IsString()) return true;
  if (s == "yes" || s == "no" || s == "on" || s == "off" || s == "y" || s == "n") return true;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s[0]) != std::string_view::npos) return true;
  if (s.front() == ' ' || s.back() == ' ') return true;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return true;
    if (c == ':' && (i + 1 == s.size() || s[i + 1] == ' ')) return true;
    if (c == '#' && i > 0 && s[i - 1] == ' ') return true;
  }
  return false;
}

void AppendFlow(std::string& out, const Value& v) {
  if (v.IsNullish()) {
    out += "null";
  } else if (v.IsBool()) {
    out += v.AsBool() ? "true" : "false";
  } else if (v.IsInt()) {
    out += std::to_string(v.AsInt());
  } else if (v.IsDouble()) {
    double d = v.AsDouble();
    if (std::isnan(d))
      out += ".nan";
    else if (std::isinf(d))
      out += d > 0 ? ".inf" : "-.inf";
    else
      out += base::FormatFloatG(d);
  } else if (v.IsString()) {
    if (NeedsQuotes(v.AsString())) {
      json::AppendString(out, v.AsString(), false);
    } else {
      out += v.AsString();
    }
  } else if (v.IsList()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.AsList()) {
      if (!first) out += ", ";
      first = false;
      AppendFlow(out, item);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.AsObject()) {
      if (!first) out += ", ";
      first = false;
      AppendFlow(out, Value(key));
      out += ": ";
      AppendFlow(out, item);
    }
    out += '}';
  }
}

}  // namespace

base::Result<Value> DecodeYaml(std::string_view text, YamlTarget target, YamlSource source) {
  const std::string document = AsReaderInput(text, source);
  YAML::Node root;
  try {
    std::istringstream events(document);
    YAML::Parser parser(events);
    AliasMeter meter;
    parser.HandleNextDocument(meter);
    root = YAML::Load(document);
  } catch (const AliasFault& fault) {
    return base::Fail(fault.message);
  } catch (const YAML::Exception& e) {
    return base::Fail("yaml: line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  try {
    return ToTyped(root, target);
  } catch (const YAML::Exception& e) {
    return base::Fail("yaml: " + e.msg);
  }
}

std::string ToYamlFlow(const Value& value) {
  std::string out;
  AppendFlow(out, value);
  out += '\n';
  return out;
}

}  // namespace requestflag
