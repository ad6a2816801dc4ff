// Key presses from the bytes a terminal in raw mode sends. Keys get the names that key
// bindings match: "up", "pgdown", "enter", "esc", "backspace", "tab", "ctrl+c", "alt+x", or the
// typed character itself ("a", "G", " ", "é"). A notch of the mouse wheel, reported once mouse
// reporting is on, is "wheelup" or "wheeldown"; other mouse reports are dropped. Once the
// terminal was asked to bracket what is pasted, a paste is one key, "paste", whose text
// TakePaste gives, so that its line breaks are not "enter" presses.
#ifndef KIV_TERM_KEYS_H_
#define KIV_TERM_KEYS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::term {

class KeyDecoder {
 public:
  // With `bracketed_paste`, the paste brackets ESC [ 200 ~ and ESC [ 201 ~ enclose one paste;
  // without, they are dropped as unknown sequences and the text in them is read as typed.
  explicit KeyDecoder(bool bracketed_paste = false) : bracketed_paste_(bracketed_paste) {}

  void Feed(std::string_view bytes) { buffer_.append(bytes); }

  // The next key in the bytes fed so far, or none when they hold no complete key. A lone ESC
  // may begin a longer sequence, so it waits for more bytes unless `flush` says none came in
  // time; then it is the esc key. Sequences of no known key are dropped. A paste waits for its
  // closing bracket however long it takes.
  std::optional<std::string> Next(bool flush);

  // After Next gave "paste": the text between the brackets, as the terminal sent it.
  std::string TakePaste() { return std::move(paste_); }

  // Bytes fed but not yet decoded that stand for themselves unless more follow in time (the
  // start of a sequence); an unfinished paste is not one of them, it waits for its end.
  bool HasPending() const;

 private:
  bool InPaste() const;

  bool bracketed_paste_;
  std::string buffer_;
  std::string paste_;
  size_t paste_searched_ = 0;  // the open paste holds no closing bracket before this offset
};

}  // namespace kiv::term

#endif  // KIV_TERM_KEYS_H_
