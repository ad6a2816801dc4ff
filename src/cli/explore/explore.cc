/*
 * Starts the explorer on a single value or on a list that can grow. Each entry point builds its
 * root view first, so a value that cannot be shown fails before Run touches the terminal. Run then
 * drives the viewer until it ends and prints the message it left, if there is one.
 */
#include "cli/explore/explore.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include <kiv/base/joined_error.h>

#include "cli/explore/table_view.h"
#include "cli/explore/viewer.h"
#include "cli/output/show_json.h"
#include "cli/output/writer.h"
#include "term/background.h"
#include "term/program.h"
#include "term/terminal.h"

namespace kiv::cli::explore {
namespace {

constexpr int kDefaultPreload = 20;

// Runs the explorer and prints the value chosen for printing, after the last screen.
base::Status Run(std::string_view title, std::unique_ptr<JSONView> root) {
  JSONViewer viewer{std::string(title), std::move(root)};
  // Before the program starts: the answer comes in on the terminal's input.
  term::DetectBackground();
  base::Status run = term::RunProgram(viewer);
  if (viewer.message().empty()) return run;
  // Printed even when the program failed; both errors are then joined, the program's first.
  base::Status written = output::SafeStdout().Write("\n" + viewer.message() + "\n");
  std::vector<base::Error> errors;
  if (!run) errors.push_back(run.error());
  if (!written) errors.push_back(written.error());
  if (std::optional<base::Error> joined = base::JoinErrors(std::move(errors))) {
    return base::Fail(std::move(*joined));
  }
  return {};
}

}  // namespace

int PreloadCount() {
  std::optional<term::WindowSize> size = term::Size(STDOUT_FILENO);
  // A reported height of zero also takes the default; otherwise ExploreJSONStream would preload no
  // items.
  if (!size || size->rows < 1) return kDefaultPreload;
  return size->rows;
}

base::Status ExploreJSON(std::string_view title, json::View value) {
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<JSONView> root,
                       NewView("", false, output::Value(nullptr, value)));
  return Run(title, std::move(root));
}

base::Status ExploreArray(std::string_view title, std::string array_text,
                          std::shared_ptr<AnyIterator> more) {
  // Built as a TableView rather than through NewView, since SetSource below is called on the table
  // type.
  KIV_ASSIGN_OR_RETURN(std::unique_ptr<TableView> root,
                       NewTableView("", false, output::Value::Parse(std::move(array_text))));
  // PreloadItems leaves `more` null when the list ended early; the table then gets no source and
  // stays at the items given.
  if (more) root->SetSource(std::make_shared<ItemSource>(std::move(more)));
  return Run(title, std::move(root));
}

}  // namespace kiv::cli::explore
