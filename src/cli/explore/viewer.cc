/*
 * Runs the explorer's stack of views and draws the top one. Update takes window sizes, the
 * explorer's keys and load results for itself and passes other messages to the top view. Entering
 * a row pushes a view built from that row's value, back pops one, and a raw toggle rebuilds the
 * stack level by level. The stack starts with the root and keeps at least that one view, which
 * top() and the other uses of stack_.back() rely on.
 */
#include "cli/explore/viewer.h"

#include <fmt/format.h>

#include <any>

#include <kiv/base/ascii.h>

#include "cli/explore/key_map.h"
#include "cli/output/styles.h"
#include "term/safe_text.h"
#include "term/width.h"

namespace kiv::cli::explore {
namespace {

constexpr int kLongStringCells = 100;

}  // namespace

std::string QuoteString(std::string_view text) {
  // Backslashes are doubled before quotes are escaped; the other way round would double the
  // backslashes the quotes had just been given. The key a"b becomes "a\"b".
  std::string quoted =
      "\"" + base::ReplaceAll(base::ReplaceAll(text, "\\", "\\\\"), "\"", "\\\"") + "\"";
  // A key is the service's text and goes into the title line: no control character may reach
  // the terminal, and no line break may split the title.
  return output::GetStyles().key.Render(term::Escape(quoted));
}

bool CanNavigateInto(json::View value) {
  if (value.IsArray() || value.IsObject()) return value.size() > 0;
  if (value.IsString()) {
    std::string text = value.String();
    return text.find('\n') != std::string::npos || term::DisplayWidth(text) >= kLongStringCells;
  }
  return false;
}

std::string BuildNavigationPath(const TableView& table, int row) {
  json::View data = table.GetData().view();
  if (data.IsArray()) return fmt::format("{}[{}]", table.GetPath(), row);
  int i = 0;
  // Members are counted by position, so repeated keys do not confuse the search. From an empty
  // root path, row 2 of an array and then its member name give [2]["name"].
  for (json::View member : data) {
    if (i++ == row) return fmt::format("{}[{}]", table.GetPath(), QuoteString(member.key()));
  }
  return table.GetPath();
}

JSONViewer::JSONViewer(std::string title, std::unique_ptr<JSONView> root)
    : root_(std::move(title)) {
  stack_.push_back(std::move(root));
}

void JSONViewer::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  help_.SetWidth(width);
  // Views below the top are resized too, so that going back shows one that already fits.
  for (auto& view : stack_) view->Resize(width, height);
}

std::string JSONViewer::BuildTitle(const JSONView& view) const {
  std::string title = root_;
  if (!view.GetPath().empty()) title += " → " + view.GetPath();
  if (raw_mode_) title += " (JSON)";
  return title;
}

std::string JSONViewer::GetSelectedContent() const {
  if (const auto* table = dynamic_cast<const TableView*>(stack_.back().get())) {
    if (table->row_data().empty()) return "";
    json::View value = table->row_data()[static_cast<size_t>(table->cursor())].view();
    // A string is printed as its decoded text, without quotes or escapes; other values are printed
    // as their raw JSON.
    if (value.IsString()) return value.String();
    return std::string(value.RawJSON());
  }
  return std::string(top().GetData().RawJSON());
}

void JSONViewer::NavigateForward() {
  const auto* table = dynamic_cast<const TableView*>(stack_.back().get());
  if (table == nullptr || table->row_data().empty()) return;
  const output::Value& value = table->row_data()[static_cast<size_t>(table->cursor())];
  if (!CanNavigateInto(value.view())) return;
  base::Result<std::unique_ptr<JSONView>> view =
      NewView(BuildNavigationPath(*table, table->cursor()), raw_mode_, value);
  if (!view) return;  // the explorer stays where it is
  stack_.push_back(std::move(*view));
  Resize(width_, height_);
}

term::Cmd JSONViewer::ToggleRaw() {
  raw_mode_ = !raw_mode_;
  for (auto& old : stack_) {
    // A fresh view starts from the value the old one was built from, so rows loaded since then
    // have to be carried over by TakeOver.
    base::Result<std::unique_ptr<JSONView>> fresh =
        NewView(old->GetPath(), raw_mode_, old->GetData());
    if (!fresh) return term::Cmd::PrintLine(fmt::format("Error: {}", fresh.error().message()));
    auto* old_table = dynamic_cast<TableView*>(old.get());
    auto* new_table = dynamic_cast<TableView*>(fresh->get());
    if (old_table != nullptr && new_table != nullptr && old_table->source()) {
      new_table->TakeOver(*old_table, raw_mode_);
    }
    old = std::move(*fresh);
  }
  // The fresh views get their real size here; until then a TextView among them would draw nothing.
  Resize(width_, height_);
  return term::Cmd();
}

term::Cmd JSONViewer::DeliverLoad(const term::Msg& msg, const LoadResult& result) {
  // The load belongs to the table holding its source, which need not be on top: the user may
  // have entered a row, or toggled raw mode, while it ran.
  for (auto& view : stack_) {
    auto* table = dynamic_cast<TableView*>(view.get());
    // Matching by source rather than by table works across a raw toggle, since TakeOver hands the
    // same source on.
    if (table != nullptr && table->source() == result.source) {
      return table->Update(msg, raw_mode_);
    }
  }
  // No table holds the source, so the busy mark is cleared here in ApplyLoad's place.
  result.source->busy = false;
  return term::Cmd();
}

term::Cmd JSONViewer::Update(const term::Msg& msg) {
  if (const auto* size = std::get_if<term::WindowSizeMsg>(&msg)) {
    Resize(size->columns - 2, size->rows);
    return term::Cmd();
  }
  if (const auto* key = std::get_if<term::KeyMsg>(&msg)) {
    const KeyMap& keys = Keys();
    if (keys.quit.Matches(*key)) return term::Cmd::Quit();
    if (keys.enter.Matches(*key)) {
      NavigateForward();
      return term::Cmd();
    }
    if (keys.back.Matches(*key)) {
      // The root stays: popping it would leave stack_.back() without a view.
      if (stack_.size() > 1) stack_.pop_back();
      return term::Cmd();
    }
    if (keys.raw.Matches(*key)) return ToggleRaw();
    if (keys.print_value.Matches(*key)) {
      message_ = GetSelectedContent();
      return term::Cmd::Quit();
    }
  }
  if (const auto* any = std::get_if<std::any>(&msg)) {
    if (const auto* result = std::any_cast<LoadResult>(any)) return DeliverLoad(msg, *result);
  }
  // Keys not matched above arrive here too, so the view can move its cursor or scroll.
  return stack_.back()->Update(msg, raw_mode_);
}

std::string JSONViewer::View() const {
  const output::Styles& styles = output::GetStyles();
  const JSONView& view = top();
  json::View data = view.GetData().view();
  const term::Style& border = data.IsString()  ? styles.string_border
                              : data.IsArray() ? styles.array_border
                                               : styles.object_border;
  return styles.title.Render(BuildTitle(view)) + "\n" + border.Render(view.View()) + "\n" +
         help_.ShortHelpView(Keys().ShortHelp());
}

}  // namespace kiv::cli::explore
