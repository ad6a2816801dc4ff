// The event stream of a YAML text, as the parser reports it, with every position counted from 1
// and every parser error in one form: "yaml: line L, column C: what is wrong".
#ifndef KIV_YAML_EVENTS_H_
#define KIV_YAML_EVENTS_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

#include "yaml/mark.h"
#include "yaml/parser.h"

struct fy_event;

namespace kiv::yaml {

enum class EventType {
  kStreamEnd,
  kDocumentStart,
  kDocumentEnd,
  kMappingStart,
  kMappingEnd,
  kSequenceStart,
  kSequenceEnd,
  kScalar,
  kAlias,
};

struct Event {
  EventType type = EventType::kStreamEnd;
  Mark mark;
  // A node's anchor, or the anchor an alias names; empty when there is none.
  std::string_view anchor;
  // A scalar's content.
  std::string_view text;
  // A plain scalar without a tag, or one with a tag other than text's: its kind comes from
  // its content. Quoted and block scalars and those tagged as text are texts as written.
  bool resolve = false;
  // A plain scalar without content, tag or anchor: what an empty document holds.
  bool empty = false;
  // A number of a text that is JSON, which is a number in each of its forms, the exponent form
  // among them, under either set of scalar rules (yaml/scalar.h).
  bool json_number = false;
};

// Reads one UTF-8 text. The views of an event stay valid until the next call of Next.
class EventReader {
 public:
  explicit EventReader(std::string_view text);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event; kStreamEnd once the text is read, and again after that.
  base::Status Next(Event& event);

  // Once Next has failed with the parser's error: that error, where it stands and what found it.
  Parser::Failure failure() const { return parser_.failure(); }

 private:
  void Release();

  std::string_view input_;
  // The text of the current single-quoted scalar, which this reader builds itself.
  std::string quoted_;
  Parser parser_;
  fy_event* current_ = nullptr;
};

}  // namespace kiv::yaml

#endif  // KIV_YAML_EVENTS_H_
