// Array queries: the condition inside "#(...)", tested against one element.
#include <optional>

#include <kiv/base/ascii.h>
#include <kiv/json/path_format.h>
#include <kiv/json/path_parse.h>
#include <kiv/json/scanner.h>
#include <kiv/json/unescape.h>
#include <kiv/json/writer.h>

namespace kiv::json::path_internal {
namespace {

enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kLike, kNotLike };

struct Condition {
  std::string_view left;  // path into the element; empty means the element itself
  Op op;
  std::string_view right;  // a JSON literal
};

// The first operator outside brackets, strings and escapes, so that nested queries keep theirs.
std::optional<Condition> SplitCondition(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char d = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth != 0) continue;
    Op op;
    size_t width = 2;
    if (c == '=' && d == '=') {
      op = Op::kEq;
    } else if (c == '=') {
      op = Op::kEq, width = 1;
    } else if (c == '!' && d == '=') {
      op = Op::kNe;
    } else if (c == '!' && d == '%') {
      op = Op::kNotLike;
    } else if (c == '<' && d == '=') {
      op = Op::kLe;
    } else if (c == '>' && d == '=') {
      op = Op::kGe;
    } else if (c == '<') {
      op = Op::kLt, width = 1;
    } else if (c == '>') {
      op = Op::kGt, width = 1;
    } else if (c == '%') {
      op = Op::kLike, width = 1;
    } else {
      continue;
    }
    return Condition{base::Trim(text.substr(0, i), " "), op,
                     base::Trim(text.substr(i + width), " ")};
  }
  return std::nullopt;
}

template <class T>
bool Ordered(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::kEq:
      return a == b;
    case Op::kNe:
      return a != b;
    case Op::kLt:
      return a < b;
    case Op::kLe:
      return a <= b;
    case Op::kGt:
      return a > b;
    case Op::kGe:
      return a >= b;
    default:
      return false;
  }
}

bool IsBool(Kind k) { return k == Kind::kTrue || k == Kind::kFalse; }

bool Compare(const PathResult& value, Op op, View literal) {
  Kind have = value.kind();
  Kind want = literal.kind();
  bool same_kind = have == want || (IsBool(have) && IsBool(want));
  if (!same_kind) {
    // A value of another type is unequal and unlike, and neither smaller nor larger.
    return op == Op::kNe || op == Op::kNotLike;
  }
  if (want != Kind::kString && (op == Op::kLike || op == Op::kNotLike)) {
    // Patterns match strings only.
    return op == Op::kNotLike;
  }
  switch (want) {
    case Kind::kString: {
      std::string a = value.view().String(), b = literal.String();
      if (op == Op::kLike) return MatchPattern(b, a);
      if (op == Op::kNotLike) return !MatchPattern(b, a);
      return Ordered(op, a, b);
    }
    case Kind::kNumber: {
      std::optional<double> a = value.view().Double(), b = literal.Double();
      if (!a || !b) return false;
      return Ordered(op, *a, *b);
    }
    case Kind::kTrue:
    case Kind::kFalse:
      return Ordered(op, have == Kind::kTrue, want == Kind::kTrue);
    case Kind::kNull:
      return op == Op::kEq || op == Op::kLe || op == Op::kGe;
    default:
      return false;
  }
}

// A query without an operator asks whether its path selects something. false, null and an empty
// array (what a nested all-matches query gives when nothing matched) do not count.
bool Selects(const PathResult& r) {
  if (!r.exists()) return false;
  if (r.kind() == Kind::kFalse || r.kind() == Kind::kNull) return false;
  return !(r.kind() == Kind::kArray && r.view().size() == 0);
}

}  // namespace

Query::Query(std::string_view condition) {
  std::optional<Condition> c = SplitCondition(condition);
  if (!c) {
    left_ = base::Trim(condition, " ");
    return;
  }
  has_operator_ = true;
  left_ = c->left;
  op_ = static_cast<int>(c->op);
  std::string_view right = c->right;
  if (right.empty() || !Valid(right)) return;
  literal_ = std::make_shared<const Document>(Document::Parse(std::string(right)));
  // Only scalars compare.
  if (literal_->root().IsArray() || literal_->root().IsObject()) literal_.reset();
}

bool Query::Matches(const PathResult& element) const {
  if (!has_operator_) return Selects(Eval(element, left_));
  if (literal_ == nullptr) return false;
  PathResult value = left_.empty() ? element : Eval(element, left_);
  if (!value.exists()) return false;
  return Compare(value, static_cast<Op>(op_), literal_->root());
}

}  // namespace kiv::json::path_internal
