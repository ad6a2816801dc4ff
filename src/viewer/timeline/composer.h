// The multi-line text area where the user writes a message (or the reason for a denial): typed
// characters, line breaks, cursor movement and deletion, a placeholder while empty, and a view
// of a fixed number of rows that follows the cursor. Long lines wrap at the text width.
#ifndef KIV_VIEWER_TIMELINE_COMPOSER_H_
#define KIV_VIEWER_TIMELINE_COMPOSER_H_

#include <string>
#include <string_view>
#include <vector>

namespace kiv::viewer::timeline {

class Composer {
 public:
  static constexpr int kPromptWidth = 3;

  // Handles one key by its name ("a", "enter", "alt+enter", "backspace", "left", ...); the
  // line-break keys are "alt+enter" and "ctrl+j". Keys it has no use for change nothing.
  void HandleKey(std::string_view key);
  // Inserts pasted text at the cursor: its line breaks (CR LF, CR or LF) become line breaks of
  // the draft, tabs stay, and other control characters are dropped.
  void Paste(std::string_view text);

  std::string Value() const;
  void SetValue(std::string_view text);  // the cursor goes to the end
  // Empty, cursor at the start.
  void Reset();

  void SetPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  void SetWidth(int width) { width_ = width; }
  void SetHeight(int height) { height_ = height; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The columns for text: the width less the prompt.
  int TextWidth() const { return width_ - kPromptWidth; }

  // `Height()` rows, the first behind " > ", the others behind three blanks, the cursor shown
  // in reverse video.
  std::string View() const;

 private:
  void InsertText(std::string_view text);
  void Backspace();
  void DeleteForward();

  std::vector<std::u32string> lines_{U""};
  size_t row_ = 0;
  size_t col_ = 0;
  std::string placeholder_;
  int width_ = 40;
  int height_ = 1;
};

}  // namespace kiv::viewer::timeline

#endif  // KIV_VIEWER_TIMELINE_COMPOSER_H_
