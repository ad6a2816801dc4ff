#include "term/keys.h"

#include <algorithm>
#include <cstddef>

namespace kiv::term {
namespace {

// What one decoding step found at the front of the buffer.
struct Step {
  enum Kind { kKey, kSkip, kIncomplete } kind;
  size_t length = 0;  // bytes taken (kKey, kSkip)
  std::string name;
};

Step Key(size_t length, std::string name) { return {Step::kKey, length, std::move(name)}; }
Step Skip(size_t length) { return {Step::kSkip, length, {}}; }
Step Incomplete() { return {Step::kIncomplete, 0, {}}; }

std::string ControlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x08:
      return "ctrl+h";
    case 0x09:
      return "tab";
    case 0x0A:
      return "ctrl+j";
    case 0x0D:
      return "enter";
    case 0x1B:
      return "esc";
    case 0x1C:
      return "ctrl+\\";
    case 0x1D:
      return "ctrl+]";
    case 0x1E:
      return "ctrl+^";
    case 0x1F:
      return "ctrl+_";
    case 0x7F:
      return "backspace";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

// The xterm modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
std::string ModifierPrefix(int modifier) {
  int bits = modifier - 1;
  if (bits <= 0) return "";
  std::string prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

std::string TildeKeyName(int number) {
  switch (number) {
    case 1:
    case 7:
      return "home";
    case 2:
      return "insert";
    case 3:
      return "delete";
    case 4:
    case 8:
      return "end";
    case 5:
      return "pgup";
    case 6:
      return "pgdown";
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return "f" + std::to_string(number - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return "f" + std::to_string(number - 11);
    case 23:
    case 24:
      return "f" + std::to_string(number - 12);
    default:
      return "";
  }
}

std::string LetterKeyName(char final_byte) {
  switch (final_byte) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    case 'P':
      return "f1";
    case 'Q':
      return "f2";
    case 'R':
      return "f3";
    case 'S':
      return "f4";
    default:
      return "";
  }
}

// A mouse report's button code: wheel notches have bit 64 set and 0 (up) or 1 (down) in the
// low bits; shift, alt and ctrl add 4, 8 and 16. Every other report is dropped.
Step MouseStep(size_t length, int button) {
  if ((button & 0x43) == 0x40) return Key(length, "wheelup");
  if ((button & 0x43) == 0x41) return Key(length, "wheeldown");
  return Skip(length);
}

// ESC [ < button ; column ; row (M press, m release): the extended mouse report.
Step DecodeExtendedMouse(std::string_view b) {
  int params[3] = {0, 0, 0};
  int count = 0;
  for (size_t i = 3; i < b.size(); ++i) {
    char c = b[i];
    if (c >= '0' && c <= '9') {
      if (count < 3) params[count] = std::min(params[count] * 10 + (c - '0'), 1 << 20);
    } else if (c == ';') {
      ++count;
    } else if (c == 'M' || c == 'm') {
      if (count != 2 || c == 'm') return Skip(i + 1);
      return MouseStep(i + 1, params[0]);
    } else {
      return Skip(i + 1);
    }
  }
  return Incomplete();
}

// ESC [ params final. Parameters are digits and ';'; anything else ends in a skipped sequence.
Step DecodeCsi(std::string_view b) {
  if (b.size() > 2 && b[2] == '<') return DecodeExtendedMouse(b);
  // ESC [ M and three bytes, each its value plus 32: the classic mouse report.
  if (b.size() > 2 && b[2] == 'M') {
    if (b.size() < 6) return Incomplete();
    return MouseStep(6, static_cast<unsigned char>(b[3]) - 32);
  }
  size_t i = 2;
  while (i < b.size() && static_cast<unsigned char>(b[i]) >= 0x20 &&
         static_cast<unsigned char>(b[i]) <= 0x3F) {
    ++i;
  }
  if (i >= b.size()) return Incomplete();
  char final_byte = b[i];
  size_t length = i + 1;
  if (static_cast<unsigned char>(final_byte) < 0x40 ||
      static_cast<unsigned char>(final_byte) > 0x7E) {
    return Skip(length);
  }
  int params[2] = {0, 0};
  int count = 0;
  for (size_t j = 2; j < i; ++j) {
    char c = b[j];
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 2) params[count - 1] = params[count - 1] * 10 + (c - '0');
    } else if (c == ';') {
      if (count == 0) count = 1;
      ++count;
    } else {
      return Skip(length);
    }
  }
  if (final_byte == 'Z' && count == 0) return Key(length, "shift+tab");
  std::string name;
  int modifier = count >= 2 ? params[1] : 1;
  if (final_byte == '~') {
    name = TildeKeyName(params[0]);
  } else if (count == 0 || params[0] == 1) {
    name = LetterKeyName(final_byte);
  }
  if (name.empty()) return Skip(length);
  return Key(length, ModifierPrefix(modifier) + name);
}

size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// One key that does not begin with ESC.
Step DecodePlain(std::string_view b, size_t at) {
  unsigned char c = static_cast<unsigned char>(b[at]);
  if (c < 0x20 || c == 0x7F) return Key(1, ControlName(c));
  size_t length = Utf8Length(c);
  if (length == 0) return Skip(1);
  if (b.size() - at < length) return Incomplete();
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(b[at + i]) & 0xC0) != 0x80) return Skip(1);
  }
  return Key(length, std::string(b.substr(at, length)));
}

Step Decode(std::string_view b) {
  if (b[0] != '\x1b') return DecodePlain(b, 0);
  if (b.size() == 1) return Incomplete();
  if (b[1] == '[') return DecodeCsi(b);
  if (b[1] == 'O') {
    if (b.size() < 3) return Incomplete();
    std::string name = LetterKeyName(b[2]);
    if (name.empty()) return Skip(3);
    return Key(3, name);
  }
  // ESC before a key is that key with alt held.
  Step inner = DecodePlain(b, 1);
  if (inner.kind != Step::kKey) return inner.kind == Step::kSkip ? Skip(2) : inner;
  return Key(1 + inner.length, "alt+" + inner.name);
}

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

bool KeyDecoder::InPaste() const { return bracketed_paste_ && buffer_.starts_with(kPasteStart); }

bool KeyDecoder::HasPending() const { return !buffer_.empty() && !InPaste(); }

std::optional<std::string> KeyDecoder::Next(bool flush) {
  while (!buffer_.empty()) {
    if (InPaste()) {
      // A long paste arrives over many reads: each search starts where the last one gave up.
      size_t from = std::max(kPasteStart.size(), paste_searched_);
      size_t end = buffer_.find(kPasteEnd, from);
      if (end == std::string::npos) {
        paste_searched_ = std::max(from, buffer_.size() - (kPasteEnd.size() - 1));
        return std::nullopt;
      }
      paste_ = buffer_.substr(kPasteStart.size(), end - kPasteStart.size());
      buffer_.erase(0, end + kPasteEnd.size());
      paste_searched_ = 0;
      return "paste";
    }
    Step step = Decode(buffer_);
    if (step.kind == Step::kIncomplete) {
      if (!flush) return std::nullopt;
      // Nothing more came: the first byte stands for itself.
      step = buffer_[0] == '\x1b' ? Key(1, "esc") : Skip(1);
    }
    buffer_.erase(0, step.length);
    if (step.kind == Step::kKey) return std::move(step.name);
  }
  return std::nullopt;
}

}  // namespace kiv::term
