// A string as word-wrapped text that scrolls. The text is wrapped once, at the first size it
// is given; later sizes change only the window over it.
#ifndef KIV_CLI_EXPLORE_TEXT_VIEW_H_
#define KIV_CLI_EXPLORE_TEXT_VIEW_H_

#include <memory>
#include <string>

#include <kiv/base/error.h>

#include "cli/explore/json_view.h"
#include "term/viewport.h"

namespace kiv::cli::explore {

class TextView final : public JSONView {
 public:
  const output::Value& GetData() const override { return data_; }
  const std::string& GetPath() const override { return path_; }
  void Resize(int width, int height) override;
  term::Cmd Update(const term::Msg& msg, bool raw) override;
  // Empty until the first Resize.
  std::string View() const override { return ready_ ? viewport_.View() : ""; }

  const term::Viewport& viewport() const { return viewport_; }

 private:
  friend base::Result<std::unique_ptr<TextView>> NewTextView(std::string, output::Value);
  TextView(std::string path, output::Value data) : path_(std::move(path)), data_(std::move(data)) {}

  std::string path_;
  output::Value data_;
  term::Viewport viewport_;
  bool ready_ = false;
};

// "invalid text JSON" for a value that is no string.
base::Result<std::unique_ptr<TextView>> NewTextView(std::string path, output::Value data);

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_TEXT_VIEW_H_
