// The parser as every reader here sets it up, over one text: YAML 1.2 unless the text says
// otherwise, never JSON, keys written twice let through (the callers name them), no depth limit
// of its own (the callers count), and its messages collected, never printed.
#ifndef KIV_YAML_PARSER_H_
#define KIV_YAML_PARSER_H_

#include <cstddef>
#include <string_view>

#include <kiv/base/error.h>

#include "yaml/mark.h"

struct fy_parser;
struct fy_diag;

namespace kiv::yaml {

// The payload of a read that failed for memory: the parser's or the values' (no
// parser error says so: one that fails without a word of its own has met the end of memory).
struct OutOfMemory : base::ErrorPayload {};

// "out of memory", with an OutOfMemory payload: each road names its input and size before it.
base::Error OutOfMemoryError();

// "<input> (<size>) could not be read: out of memory", with the payload: the size in MiB, KiB
// or bytes, whole. The input, not its text, is at fault.
base::Error NoMemoryFor(std::string_view input, size_t size);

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
  // found it (rather than its grammar, which reads the tokens behind the scanner). A failure
  // without an error of its own is OutOfMemoryError.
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
