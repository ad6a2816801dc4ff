#include "apply/yaml_reader.h"

// yaml-cpp's node templates trip g++ 12's dangling-pointer analysis when instantiated at -O2.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <yaml-cpp/yaml.h>
#pragma GCC diagnostic pop

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace apply {
namespace {

// A document's aliases share nodes, but the value copies each one; the copies are capped so
// that a few lines cannot ask for gigabytes, and so is the depth (an alias inside its own
// anchor would never end).
constexpr uint64_t kBudget = uint64_t{64} << 20;
constexpr int kMaxDepth = 512;

struct Fault {
  std::string message;
};

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsFloatText(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

Value Integer(std::string_view digits, bool negative, int base) {
  std::string text(digits);
  errno = 0;
  char* end = nullptr;
  unsigned long long u = std::strtoull(text.c_str(), &end, base);
  if (errno == 0 && *end == '\0') {
    if (!negative) {
      if (u <= static_cast<unsigned long long>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(Number::Uint(u));
    }
    if (u <= static_cast<unsigned long long>(INT64_MAX) + 1) {
      return Value(static_cast<int64_t>(0 - u));
    }
  }
  // Beyond 64 bits: still a number, as near as a double comes.
  double d = base == 10 ? std::strtod(text.c_str(), nullptr) : std::ldexp(1.0, 64);
  return Value(negative ? -d : d);
}

Value ResolvePlain(const std::string& s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value();
  if (s == "true" || s == "True" || s == "TRUE") return Value(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value(false);
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF") {
    return Value(HUGE_VAL);
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return Value(-HUGE_VAL);
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value(std::nan(""));
  std::string_view t = s;
  bool negative = false;
  std::string_view body = t;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (AllDigits(body)) return Integer(body, negative, 10);
  if (t.starts_with("0x") && t.size() > 2 &&
      t.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    return Integer(t.substr(2), false, 16);
  }
  if (t.starts_with("0o") && t.size() > 2 &&
      t.substr(2).find_first_not_of("01234567") == std::string_view::npos) {
    return Integer(t.substr(2), false, 8);
  }
  if (IsFloatText(t)) return Value(std::strtod(s.c_str(), nullptr));
  return Value(s);
}

class Converter {
 public:
  Value Convert(const YAML::Node& n, int depth) {
    if (depth > kMaxDepth) throw Fault{"document nests deeper than " + std::to_string(kMaxDepth)};
    Spend(64);
    switch (n.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return Value();
      case YAML::NodeType::Scalar: {
        Spend(n.Scalar().size());
        const std::string& tag = n.Tag();
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return Value(n.Scalar());
        return ResolvePlain(n.Scalar());
      }
      case YAML::NodeType::Sequence: {
        List out;
        for (const auto& item : n) out.push_back(Convert(item, depth + 1));
        return Value(std::move(out));
      }
      case YAML::NodeType::Map: {
        Object out;
        for (const auto& member : n) {
          const YAML::Node& key = member.first;
          std::string name;
          if (key.IsScalar()) {
            name = key.Scalar();
          } else if (!key.IsNull()) {
            throw Fault{"yaml: line " + std::to_string(key.Mark().line + 1) +
                        ": mapping keys must be scalars"};
          }
          out.insert_or_assign(std::move(name), Convert(member.second, depth + 1));
        }
        return Value(std::move(out));
      }
    }
    return Value();
  }

 private:
  void Spend(uint64_t cost) {
    spent_ += cost;
    if (spent_ > kBudget) throw Fault{"aliases expand the document beyond 64 MiB"};
  }
  uint64_t spent_ = 0;
};

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

base::Result<Value> ParseYAML(std::string_view text) {
  if (Blank(text)) return Value();
  try {
    YAML::Node root = YAML::Load(std::string(text));
    return Converter().Convert(root, 0);
  } catch (const Fault& f) {
    return base::Fail(f.message);
  } catch (const YAML::Exception& e) {
    return base::Fail(e.what());
  }
}

base::Result<Object> ParseYAMLMap(std::string_view text, std::string_view label) {
  if (Blank(text)) return Object{};
  auto v = ParseYAML(text);
  if (!v) return base::Fail(base::Error::Wrap("parsing " + std::string(label), v.error()));
  if (!v->IsObject()) {
    return base::Fail("parsing " + std::string(label) + ": expected a mapping, got " +
                      TypeName(*v));
  }
  return std::move(v->AsObject());
}

}  // namespace apply
