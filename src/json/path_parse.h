// Reading a path one step at a time, and the pieces of the path engine that call one another.
// Internal to the path engine (path*.cc).
#ifndef KIV_JSON_PATH_PARSE_H_
#define KIV_JSON_PATH_PARSE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/json/path.h>

namespace kiv::json::path_internal {

enum class StepKind {
  kKey,           // a member name or array index, maybe with wildcards
  kCount,         // #
  kQuery,         // #(condition) or #(condition)#
  kModifier,      // @name or @name:arg
  kLiteral,       // !json
  kArrayOfPaths,  // [a,b]
  kObjectOfPaths  // {a,b}
};

struct Step {
  StepKind kind = StepKind::kKey;
  std::string_view text;   // the step as written, separator excluded
  std::string key;         // kKey: the name with escapes resolved
  bool wildcard = false;   // kKey: holds an unescaped * or ?; match `text` as a pattern
  bool all = false;        // kQuery: every match, not the first
  std::string_view inner;  // kQuery: the condition; multipaths: between the brackets;
                           // kModifier: the name; kLiteral: the JSON text
  std::optional<std::string_view> arg;  // kModifier: the text after ':'
};

struct SplitPath {
  Step step;
  char separator = 0;     // '.', '|' or 0 at the end of the path
  std::string_view rest;  // what follows the separator
};

// The first step of `path`; nothing when the path is empty or malformed.
std::optional<SplitPath> NextStep(std::string_view path);

// Splits `text` at every `sep` outside brackets, strings and escapes.
std::vector<std::string_view> SplitTopLevel(std::string_view text, char sep);
// The position of the first `sep` outside brackets, strings and escapes, or npos.
size_t FindTopLevel(std::string_view text, char sep);

// Glob matching: * any run, ? one character, \x the character x.
bool MatchPattern(std::string_view pattern, std::string_view text);

// `text` as a JSON string token.
std::string QuotedString(std::string_view text);

// The evaluator and the pieces it calls (path.cc, path_query.cc, path_modifiers.cc).
PathResult Eval(const PathResult& current, std::string_view path);
PathResult ApplyModifier(const PathResult& current, const Step& step);

// The condition of "#(...)", read once and tested against each element.
class Query {
 public:
  explicit Query(std::string_view condition);
  bool Matches(const PathResult& element) const;

 private:
  bool has_operator_ = false;
  std::string_view left_;  // a path into the element; empty means the element itself
  int op_ = 0;
  std::shared_ptr<const Document> literal_;  // the right side; null when it is no scalar
};

}  // namespace kiv::json::path_internal

#endif  // KIV_JSON_PATH_PARSE_H_
