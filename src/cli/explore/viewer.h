// The explorer: a stack of views, one per level the user has walked into, the top one drawn
// under a title that shows the way there and above a line of key help. The model is pure: it
// changes only in Update and draws only from its state, so it runs the same under a terminal
// and in a test.
#ifndef KIV_CLI_EXPLORE_VIEWER_H_
#define KIV_CLI_EXPLORE_VIEWER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/explore/json_view.h"
#include "cli/explore/table_view.h"
#include "term/help.h"
#include "term/program.h"

namespace kiv::cli::explore {

class JSONViewer final : public term::Model {
 public:
  // `title` heads every title line; `root` is the first view.
  JSONViewer(std::string title, std::unique_ptr<JSONView> root);

  term::Cmd Init() override { return term::Cmd(); }
  term::Cmd Update(const term::Msg& msg) override;
  std::string View() const override;

  // What to print once the program has ended; set only by the print key.
  const std::string& message() const { return message_; }

  const JSONView& top() const { return *stack_.back(); }
  size_t depth() const { return stack_.size(); }
  bool raw_mode() const { return raw_mode_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const term::Help& help() const { return help_; }

  std::string BuildTitle(const JSONView& view) const;

 private:
  void Resize(int width, int height);
  std::string GetSelectedContent() const;
  void NavigateForward();
  term::Cmd ToggleRaw();
  term::Cmd DeliverLoad(const term::Msg& msg, const LoadResult& result);

  std::vector<std::unique_ptr<JSONView>> stack_;
  std::string root_;
  int width_ = 0;
  int height_ = 0;
  bool raw_mode_ = false;
  std::string message_;
  term::Help help_;
};

// The path of the row at `row` of `table`: its own path and [row] for an array, ["key"] (the
// key quoted by QuoteString) for an object.
std::string BuildNavigationPath(const TableView& table, int row);

// Arrays and objects that are not empty, and strings with a line break or at least 100 cells.
bool CanNavigateInto(json::View value);

// `text` in double quotes, backslashes and quotes escaped, drawn in the key style.
std::string QuoteString(std::string_view text);

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_VIEWER_H_
