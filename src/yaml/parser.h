// The parser as every reader here sets it up, over one text: YAML 1.2 unless the text says
// otherwise, never JSON, keys written twice let through (the callers name them), no depth limit
// of its own (the callers count), and its messages collected, never printed.
//
// Memory that runs out inside the parser ends the read as OutOfMemoryError, but at two points:
// libfyaml 0.7 takes every input (fy_parser_set_string as fy_parser_set_malloc_string and the
// file, descriptor, stream and callback calls) through fy_parse_input_append, which writes
// through the input it could not allocate, so that the process dies there of SIGSEGV. The text
// is handed over in place, and those two allocations are small; no input call avoids that step,
// so this cannot be mended here.
//
// An empty literal or folded block scalar whose header line is the input's last ("key: |\n")
// comes from libfyaml 0.7 as a text of one NUL byte. The event reader reads it as the empty text
// (yaml/events.cc), for block scalars only: a double-quoted "\0" is a NUL by right.
#ifndef KIV_YAML_PARSER_H_
#define KIV_YAML_PARSER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/error.h>

#include "yaml/mark.h"

struct fy_parser;
struct fy_diag;
struct fy_event;
struct fy_token;

namespace kiv::yaml {

// The payload of a read refused for the text as a whole rather than at a place in it: each road
// names its input and size before the reason (see CouldNotRead).
struct Unreadable : base::ErrorPayload {
  explicit Unreadable(std::string why) : reason(std::move(why)) {}
  std::string reason;  // what the parser refused, or empty when it gave no word of it
};

// A read that failed for memory: the parser's or the values'.
struct OutOfMemory : Unreadable {
  OutOfMemory() : Unreadable("out of memory") {}
};

// "out of memory", with an OutOfMemory payload.
base::Error OutOfMemoryError();

// The reason, or "the text could not be read" without one, with an Unreadable payload.
base::Error UnreadableError(std::string reason);

// "<input> (<size>) could not be read: <reason>" for an Unreadable error (without ": <reason>"
// when it has none), with its payload: the size in MiB, KiB or bytes, whole.
base::Error CouldNotRead(std::string_view input, size_t size, const base::Error& unreadable);

// CouldNotRead of an OutOfMemoryError: the input, not its text, is at fault.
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

  // The next event, or null at the end or on failure (see fy_parser_parse); the event is the
  // caller's to free.
  fy_event* Parse();
  // The same for the next token of the scanner alone (see fy_scan).
  fy_token* Scan();

  // Once Parse or Scan has failed, or no parser could be made: the parser's first error, where
  // that stands, and whether its scanner found it (rather than its grammar, which reads the
  // tokens behind the scanner). A failure without a place is OutOfMemoryError when memory ran
  // out, else an UnreadableError with what the parser said, if anything.
  struct Failure {
    base::Error error;
    Mark mark;
    bool in_scanner = false;
  };
  Failure failure() const;

 private:
  static void Said(fy_diag* diag, void* self, const char* text, size_t size);

  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  bool out_of_memory_ = false;
  // The first line the parser said of a fault without a place, cut short: held in place, as
  // the parser may say it for want of memory.
  char said_[160] = {};
  size_t said_size_ = 0;
  bool said_all_ = false;
};

}  // namespace kiv::yaml

#endif  // KIV_YAML_PARSER_H_
