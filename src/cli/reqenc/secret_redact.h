// Secret-bearing members of bodies, hidden for the debug log: tokens, secrets, passwords and the
// headers a collector is reached with. Only the printed copy changes; what is sent and received
// keeps every byte.
//
// The redaction goes by key, not by a parse: wherever a quoted secret key and a colon appear, the
// value after them is replaced, so a JSON text cut short, followed by other bytes, behind a
// byte-order mark or spread over several "data:" lines of one event is hidden all the same.
#ifndef KIV_CLI_REQENC_SECRET_REDACT_H_
#define KIV_CLI_REQENC_SECRET_REDACT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::reqenc {

// Whether a member of this key holds a secret ("access_token", "client_secret", ...).
bool IsSecretMember(std::string_view key);

// How a text is laid out, which tells where one JSON text ends and the next begins.
enum class TextFraming {
  kWhole,   // one text: a JSON body, or anything else
  kLines,   // JSON lines: each line on its own
  kEvents,  // a server-sent event stream: the "data:" lines of one event together
};

// Replaces the value of every secret member, at any depth, by the JSON string of `marker`, and
// each value inside a "headers" object too (header names stay), in a text given piece by piece
// as it arrives. What a piece leaves open (a value being hidden, a key, a line) carries over to
// the next, so a cut anywhere shows nothing that a whole text would hide. Time is linear in the
// bytes, and the state is a few counters whatever the text.
class SecretRedactor {
 public:
  SecretRedactor(TextFraming framing, std::string_view marker);

  // The next piece as the log shows it.
  std::string Redact(std::string_view piece);

 private:
  enum class State {
    kText,           // between strings
    kString,         // in a string, which may turn out to be a key
    kAfterString,    // after a string: a colon makes it a key
    kAfterColon,     // before a member's value
    kSkipString,     // in a hidden string value
    kSkipContainer,  // in a hidden object or array value
    kSkipBare,       // in a hidden number, literal or unquoted word
  };
  enum class Line { kStart, kField, kDataPrefix, kData, kOther };

  void EventByte(char c, std::string& out);
  void Feed(char c, std::string& out);
  void Structure(char c, std::string& out);
  void DecideValue();
  void Reset();

  TextFraming framing_;
  std::string marker_;  // quoted

  State state_ = State::kText;
  bool escaped_ = false;
  std::string key_;  // the string being read, while short enough to be a key name
  bool key_too_long_ = false;
  bool hide_value_ = false;      // in kAfterColon
  bool headers_value_ = false;   // in kAfterColon: the member is "headers"
  int64_t depth_ = 0;            // open objects and arrays
  int64_t headers_depth_ = -1;   // the depth of the "headers" object being read, if any
  int64_t skip_depth_ = 0;       // in kSkipContainer
  bool skip_in_string_ = false;  // in kSkipContainer

  Line line_ = Line::kStart;  // kEvents only
  std::string field_;         // the start of an event line, until it shows whether it is data
};

// A whole body as the log shows it (TextFraming::kWhole).
std::string RedactBodySecrets(std::string_view body, std::string_view marker);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_SECRET_REDACT_H_
