/*
 * Shows a JSON string as scrolling text and picks the view for a value. NewView sends strings to
 * TextView and the rest to NewTableView; TextView wraps its text at the first Resize, and Update
 * then passes messages to the viewport that holds it.
 */
#include "cli/explore/text_view.h"

#include <algorithm>

#include "cli/explore/table_view.h"
#include "term/safe_text.h"
#include "term/wrap.h"

namespace kiv::cli::explore {
namespace {

// The string as it may reach the terminal: control characters shown as escapes, and tabs as
// blanks, since a tab would jump past the frame's edge.
std::string ShownText(json::View string) {
  std::string text = term::Lines(string.String());
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<std::unique_ptr<TextView>> NewTextView(std::string path, output::Value data) {
  if (!data.view().IsString()) return base::Fail("invalid text JSON");
  return std::unique_ptr<TextView>(new TextView(std::move(path), std::move(data)));
}

void TextView::Resize(int width, int height) {
  // A window lower than 5 lines gives a height of 0, not a negative one.
  int view_height = std::max(0, height - 5);
  if (!ready_) {
    viewport_ = term::Viewport(width, view_height);
    viewport_.SetContent(term::WordWrap(ShownText(data_.view()), width));
    ready_ = true;
    return;
  }
  viewport_.SetSize(width, view_height);
}

term::Cmd TextView::Update(const term::Msg& msg, bool /*raw*/) {
  viewport_.Update(msg);
  return term::Cmd();
}

base::Result<std::unique_ptr<JSONView>> NewView(std::string path, bool raw, output::Value data) {
  if (data.view().IsString()) {
    KIV_ASSIGN_OR_RETURN(std::unique_ptr<TextView> text,
                         NewTextView(std::move(path), std::move(data)));
    return std::unique_ptr<JSONView>(std::move(text));
  }
  // A number, a boolean or null is no string, so it gets here and comes back as NewTableView's
  // "invalid table JSON" error.
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<TableView> table,
                       NewTableView(std::move(path), raw, std::move(data)));
  return std::unique_ptr<JSONView>(std::move(table));
}

}  // namespace kiv::cli::explore
