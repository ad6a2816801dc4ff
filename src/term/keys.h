// Key presses from the bytes a terminal in raw mode sends. Keys get the names that key
// bindings match: "up", "pgdown", "enter", "esc", "backspace", "tab", "ctrl+c", "alt+x", or the
// typed character itself ("a", "G", " ", "é"). A notch of the mouse wheel, reported once mouse
// reporting is on, is "wheelup" or "wheeldown"; other mouse reports are dropped.
#ifndef KIV_TERM_KEYS_H_
#define KIV_TERM_KEYS_H_

#include <optional>
#include <string>
#include <string_view>

namespace kiv::term {

class KeyDecoder {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next key in the bytes fed so far, or none when they hold no complete key. A lone ESC
  // may begin a longer sequence, so it waits for more bytes unless `flush` says none came in
  // time; then it is the esc key. Sequences of no known key are dropped.
  std::optional<std::string> Next(bool flush);

  // Bytes fed but not yet decoded (the start of a sequence).
  bool HasPending() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
};

}  // namespace kiv::term

#endif  // KIV_TERM_KEYS_H_
