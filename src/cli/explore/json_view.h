// One level of the explorer: the view of the value the user has walked to. The explorer keeps
// a stack of them and draws the top one inside its frame.
#ifndef KIV_CLI_EXPLORE_JSON_VIEW_H_
#define KIV_CLI_EXPLORE_JSON_VIEW_H_

#include <memory>
#include <string>

#include <kiv/base/error.h>

#include "cli/output/show_json.h"
#include "term/program.h"

namespace kiv::cli::explore {

class JSONView {
 public:
  virtual ~JSONView() = default;
  // The value the view was built from.
  virtual const output::Value& GetData() const = 0;
  // How the user got here, "" for the root: one bracketed step per level ([2]["id"]).
  virtual const std::string& GetPath() const = 0;
  virtual void Resize(int width, int height) = 0;
  // `raw`: whether tables show raw JSON cells (it is not kept in the view).
  virtual term::Cmd Update(const term::Msg& msg, bool raw) = 0;
  // The body, without the explorer's title, frame and help.
  virtual std::string View() const = 0;
};

// A text view for a string, else a table view; the error of either builder.
base::Result<std::unique_ptr<JSONView>> NewView(std::string path, bool raw, output::Value data);

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_JSON_VIEW_H_
