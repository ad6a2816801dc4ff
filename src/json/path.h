// Dotted path queries over a parsed document: the syntax of the `--transform` flags and of the
// SDK's own lookups ("error.message").
//
//   a.b.c            members, level by level; "0" on an array is an index
//   a*  a?c          wildcards: the first member (in document order) whose key matches
//   a\.b             a backslash makes the next character part of the key
//   #                length of an array; "#.x" collects x of every element into an array
//   #(x==1)          first element matching a query; "#(...)#" all matches, as an array
//                    operators == = != < <= > >= % (like, with * and ?) !% ; "#(x)" tests presence;
//                    "#(==1)" compares the element itself; queries nest
//   @name  @name:arg modifiers (@this @reverse @ugly @pretty @keys @values @flatten @join
//                    @valid @tostr @fromstr @group @dig), "." or "|" continues on the result
//   a|b              pipe: like "." but, after "#" or "#(...)#", applies to the collected array
//   [a,b]  {a,"k":b} multipaths: an array or an object of the results that exist
//   !true !"t" !{..} literals
//
// A key selects the first member of that name, as a scan of the text meets it. A malformed path
// selects nothing; Get never fails.
#ifndef KIV_JSON_PATH_H_
#define KIV_JSON_PATH_H_

#include <memory>
#include <string>
#include <string_view>

#include <kiv/json/document.h>

namespace kiv::json {

// What a path selects. A selected value is a View into the queried Document (its raw text as
// written: numbers, escapes and white space untouched) and is valid while that Document lives;
// a constructed value (multipath, modifier, count, literal) owns a new text, which is indexed
// only when something reads into it, so a transform's final result is never parsed twice.
class PathResult {
 public:
  PathResult() = default;  // nothing selected
  explicit PathResult(View view) : view_(view) {}
  // A result that owns `text` (one JSON value); its raw text is `text` without the white space
  // around it.
  static PathResult Owned(std::string text);
  // `view`, a value inside this result's text, kept alive together with it.
  PathResult Within(View view) const;

  bool exists() const;
  Kind kind() const;                 // kNull when missing
  std::string_view RawJSON() const;  // "" when missing
  // The decoded text of a string; the raw text of any other value ("" when missing).
  std::string String() const;
  // The value as a View, for reading it further. Valid while this result (for a constructed
  // value) or the queried Document (for a selected one) lives. Safe to call from several
  // threads at once.
  View view() const;

 private:
  struct OwnedText;

  View view_;                               // the value, unless it is owner_'s whole text
  std::shared_ptr<const OwnedText> owner_;  // the constructed text that view_ points into
  bool whole_text_ = false;                 // this value is owner_'s text itself
};

PathResult Get(View root, std::string_view path);

// The path component that names exactly the member `key`: a backslash before each character
// that has a meaning in a path (\ | # @ * . : ?) and before a leading ! [ or {.
std::string EscapePathKey(std::string_view key);

}  // namespace kiv::json

#endif  // KIV_JSON_PATH_H_
