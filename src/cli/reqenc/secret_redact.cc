/*
 * Copies text byte by byte for printing and puts a marker in place of the values of secret keys.
 * Redact splits the input by framing: EventByte peels off the event-stream syntax, and Feed runs a
 * JSON-like state machine on what remains. Feed collects a quoted string in key_, DecideValue
 * judges it once a colon follows, and Structure tracks the nesting that marks a headers object.
 * State carries over between calls, so the pieces of one text must go in order to one redactor.
 */
#include "cli/reqenc/secret_redact.h"

#include <algorithm>

#include <kiv/base/ascii.h>
#include <kiv/json/unescape.h>
#include <kiv/json/writer.h>

namespace kiv::reqenc {
namespace {

// Compared as whole names and without regard to case, so "Access_Token" matches but "token_type"
// does not.
constexpr std::string_view kSecretMembers[] = {
    "access_token",  "api_key",      "assertion",      "authorization_token",
    "client_secret", "id_token",     "password",       "refresh_token",
    "secret",        "secret_value", "sessions_token", "signing_secret",
    "token",         "tunnel_token",
};

// A collector's credentials travel as the values of this member.
constexpr std::string_view kHeadersMember = "headers";

// A string longer than this, escapes included, names no secret: its text is not kept.
constexpr size_t kMaxKeyBytes = 128;

constexpr std::string_view kDataField = "data:";

bool EndsBareValue(char c) { return base::IsAsciiSpace(c) || c == ',' || c == '}' || c == ']'; }

}  // namespace

bool IsSecretMember(std::string_view key) {
  for (std::string_view secret : kSecretMembers) {
    if (base::EqualFold(key, secret)) return true;
  }
  return false;
}

SecretRedactor::SecretRedactor(TextFraming framing, std::string_view marker) : framing_(framing) {
  json::AppendString(marker_, marker, false);
}

std::string SecretRedactor::Redact(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (char c : piece) {
    switch (framing_) {
      case TextFraming::kWhole:
        Feed(c, out);
        break;
      case TextFraming::kLines:
        if (c == '\n') {
          out += c;
          // Nothing carries over a line end, so an unpaired quote or bracket in one line cannot
          // affect the next.
          Reset();
        } else {
          Feed(c, out);
        }
        break;
      case TextFraming::kEvents:
        EventByte(c, out);
        break;
    }
  }
  return out;
}

// The text of one event is its data lines' values joined by line ends; the other lines (event
// name, id, comments) are shown as they are.
void SecretRedactor::EventByte(char c, std::string& out) {
  // Takes what Feed writes for line ends that EventByte prints itself. The state machine must see
  // them, but printing both copies would double them.
  std::string not_shown;
  switch (line_) {
    case Line::kStart:
    case Line::kField:
      if (c == '\n') {
        const bool blank = field_.empty() || field_ == "\r";
        const bool empty_data = field_ == "data" || field_ == "data\r";
        out += field_;
        out += c;
        field_.clear();
        line_ = Line::kStart;
        if (blank) {
          Reset();  // the end of an event
        } else if (empty_data) {
          Feed('\n', not_shown);
        }
        return;
      }
      // Bytes are held back while they could still spell "data:", so "dat" waits, and "dax" is
      // released at once as another kind of line.
      field_ += c;
      line_ = Line::kField;
      // A carriage return may begin the line end; a second one is no line end.
      if (c == '\r' && std::count(field_.begin(), field_.end(), '\r') == 1) return;
      if (field_ == kDataField) {
        line_ = Line::kDataPrefix;
      } else if (!kDataField.starts_with(field_)) {
        line_ = Line::kOther;
      } else {
        return;
      }
      out += field_;
      field_.clear();
      return;
    // One space after the colon belongs to the event syntax, so it is shown but not fed; any other
    // byte is already the value's first.
    case Line::kDataPrefix:
      line_ = Line::kData;
      if (c == ' ') {
        out += c;
        return;
      }
      [[fallthrough]];
    case Line::kData:
      if (c == '\n' || c == '\r') {
        // The line end stays in the log whatever the value around it.
        Feed(c, not_shown);
        out += c;
        if (c == '\n') line_ = Line::kStart;
        return;
      }
      Feed(c, out);
      return;
    case Line::kOther:
      out += c;
      if (c == '\n') line_ = Line::kStart;
      return;
  }
}

// For {"token": "abc"} the key is shown as it is read, the colon calls DecideValue, and the
// opening quote of abc is replaced by the marker while the rest is dropped up to its closing
// quote.
void SecretRedactor::Feed(char c, std::string& out) {
  switch (state_) {
    case State::kText:
      Structure(c, out);
      return;
    case State::kString:
      out += c;
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        state_ = State::kAfterString;
        return;
      } else if (c == '\n') {
        state_ = State::kText;  // no JSON string holds a line end: the quotes were not paired
        return;
      }
      if (key_.size() < kMaxKeyBytes) {
        key_ += c;
      } else {
        key_too_long_ = true;
      }
      return;
    case State::kAfterString:
      if (base::IsAsciiSpace(c)) {
        out += c;
      } else if (c == ':') {
        out += c;
        DecideValue();
        state_ = State::kAfterColon;
      } else {
        state_ = State::kText;
        Structure(c, out);
      }
      return;
    case State::kAfterColon:
      if (base::IsAsciiSpace(c)) {
        out += c;
        return;
      }
      state_ = State::kText;
      // A comma or closing bracket here means that the value is absent; it goes to Structure so
      // that the depth stays right.
      if (hide_value_ && c != ',' && c != '}' && c != ']') {
        out += marker_;
        escaped_ = false;
        if (c == '"') {
          state_ = State::kSkipString;
        } else if (c == '{' || c == '[') {
          state_ = State::kSkipContainer;
          skip_depth_ = 1;
          skip_in_string_ = false;
        } else {
          state_ = State::kSkipBare;
        }
        return;
      }
      Structure(c, out);
      // Read after Structure has counted the brace: in {"headers":{"X-A":"v"}} depth_ is 2 here,
      // and keys met at depth 2 have their values hidden.
      if (headers_value_ && c == '{') headers_depth_ = depth_;
      return;
    case State::kSkipString:
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        state_ = State::kText;
      } else if (c == '\n') {
        out += c;
        state_ = State::kText;
      }
      return;
    case State::kSkipContainer:
      if (skip_in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"' || c == '\n') {
          skip_in_string_ = false;
        }
      } else if (c == '"') {
        skip_in_string_ = true;
        escaped_ = false;
      } else if (c == '{' || c == '[') {
        // Counted apart from depth_, which never saw the hidden opening bracket: for {"a":[1]} the
        // count goes 1, 2, 1, 0.
        ++skip_depth_;
      } else if ((c == '}' || c == ']') && --skip_depth_ == 0) {
        state_ = State::kText;
      }
      return;
    case State::kSkipBare:
      if (EndsBareValue(c)) {
        state_ = State::kText;
        Structure(c, out);
      }
      return;
  }
}

// A byte between strings: it may open a string, an object or an array, or close one.
void SecretRedactor::Structure(char c, std::string& out) {
  out += c;
  switch (c) {
    case '"':
      state_ = State::kString;
      escaped_ = false;
      key_.clear();
      key_too_long_ = false;
      break;
    case '{':
    case '[':
      ++depth_;
      break;
    case '}':
    case ']':
      // Compared before the decrement, since headers_depth_ is the depth inside the object. As
      // depth_ never drops below 0, the value -1 matches no depth.
      if (depth_ == headers_depth_) headers_depth_ = -1;
      if (depth_ > 0) --depth_;
      break;
    default:
      break;
  }
}

void SecretRedactor::DecideValue() {
  std::string decoded;
  std::string_view key = key_;
  if (key_.find('\\') != std::string::npos) {
    decoded = json::UnquoteString("\"" + key_ + "\"");
    key = decoded;
  }
  hide_value_ = depth_ == headers_depth_ || (!key_too_long_ && IsSecretMember(key));
  headers_value_ = !key_too_long_ && key == kHeadersMember;
}

// Leaves line_ and field_ alone: they follow the event lines, and EventByte sets them itself.
void SecretRedactor::Reset() {
  state_ = State::kText;
  escaped_ = false;
  key_.clear();
  key_too_long_ = false;
  hide_value_ = false;
  headers_value_ = false;
  depth_ = 0;
  headers_depth_ = -1;
  skip_depth_ = 0;
  skip_in_string_ = false;
}

std::string RedactBodySecrets(std::string_view body, std::string_view marker) {
  return SecretRedactor(TextFraming::kWhole, marker).Redact(body);
}

}  // namespace kiv::reqenc
