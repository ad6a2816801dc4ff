// The parser as every reader here sets it up, over one text: YAML 1.2 unless the text says
// otherwise, never JSON, keys written twice let through (the callers name them), no depth limit
// of its own (the callers count), and its messages collected, never printed.
#ifndef KIV_YAML_PARSER_H_
#define KIV_YAML_PARSER_H_

#include <string_view>

#include <kiv/base/error.h>

#include "yaml/mark.h"

struct fy_parser;
struct fy_diag;

namespace kiv::yaml {

class Parser {
 public:
  // The text must outlive the parser.
  explicit Parser(std::string_view text);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Null when there was no memory for it.
  fy_parser* get() const { return parser_; }

  // Once the parser has failed: its first error, where that stands, and whether its scanner
  // found it (rather than its grammar, which reads the tokens behind the scanner).
  struct Failure {
    base::Error error;
    Mark mark;
    bool in_scanner = false;
  };
  Failure failure() const;

 private:
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
};

}  // namespace kiv::yaml

#endif  // KIV_YAML_PARSER_H_
