// Everything `kiv apply` prints on standard output: the plan preview with its details, the
// warnings, the summary, the blocked changes, the progress rows, the closing line, the first-run
// notice, the untracked list and the prompts. Text from files, the service or the user goes
// through the terminal-safe escapers; styles and links appear only with colour on. Once the
// viewport is set, output is counted in screen rows so the plan can be erased and drawn again.
#ifndef KIV_CLI_APPLY_RENDERER_H_
#define KIV_CLI_APPLY_RENDERER_H_

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apply/applier.h"
#include "apply/loader.h"
#include "apply/plan.h"

namespace kiv::cli::apply_cmd {

using Viewport = std::function<std::pair<int, int>()>;
using LinkFunc = std::function<std::string(const ::kiv::apply::Kind&, const std::string&)>;

std::string Escape(std::string_view text);
std::string EscapeLines(std::string_view text);
// "./" and the path relative to the working folder when it lies below it; else the path.
std::string DisplayPath(const std::string& path);

class Renderer {
 public:
  std::function<void(std::string_view)> out;
  bool color = false;
  bool verbose = false;
  bool expanded = false;
  Viewport viewport;
  LinkFunc link;

  void RenderPlan(const ::kiv::apply::Plan& plan);
  bool HasDetails(const ::kiv::apply::Plan& plan) const;
  bool Rewind(int extra_rows);
  void BeginApply(const ::kiv::apply::Plan& plan);
  void Applied(const ::kiv::apply::Change& change, const std::string& id, const std::string& verb,
               const base::Error* error);
  // `recorded`: the lockfile's last save succeeded.
  void RenderResult(const ::kiv::apply::ApplyResult& result, const std::string& lockfile_path,
                    const base::Error* error, bool recorded);

  void FirstRun(const std::string& lockfile_path, const std::string& credentials,
                const std::string& host, const std::string& organization,
                const std::string& workspace);
  void Untracked(const std::string& dir, const std::vector<::kiv::apply::Found>& found,
                 bool nothing_tracked);
  // Reads one line from `read_line` (nullopt at end of input); empty, "y" and "yes" are yes.
  // A failed read, or a line of more than one word, is an error.
  using LineReader = std::function<base::Result<std::optional<std::string>>()>;
  base::Result<bool> Confirm(const LineReader& read_line, const std::string& question);
  void Prompt(bool has_details);

  // Writes through the row counter once the viewport is set.
  void Write(std::string_view text);

 private:
  enum StyleName { kTitle, kLabel, kAdd, kChange, kRemove, kDim, kStrong, kInserted, kDeleted };
  std::string Paint(StyleName style, std::string_view text) const;
  void Line(std::string_view text) { Write(std::string(text) + "\n"); }
  void Blank() { Write("\n"); }
  void Heading(std::string_view title, std::string_view detail);
  std::string Id(const ::kiv::apply::Kind& kind, const std::string& id) const;
  void WrapLine(const std::string& first, const std::string& rest, const std::string& text);
  void ColumnHeader(std::string_view title);
  void Row(std::string_view glyph, StyleName glyph_style, const std::string& key,
           std::string_view action, StyleName action_style, const std::string& info);
  void PlanRow(const ::kiv::apply::Change& change);
  std::string DiffHint(const ::kiv::apply::Diff* diff) const;
  void Summary(const char* const labels[3], const std::array<int, 4>& counts);
  bool Detail(const ::kiv::apply::Change& change, const std::string& indent);
  bool CreateDetail(const ::kiv::apply::Change& change, const std::string& indent);
  void RenderDiff(const ::kiv::apply::Diff* diff, const std::string& indent);
  void RenderFields(const ::kiv::apply::Diff& diff, const std::string& indent);
  void RenderNamed(const std::string& label, const ::kiv::apply::Diff& diff,
                   const std::string& indent);
  void RenderItems(const ::kiv::apply::Diff& diff, const std::string& indent);
  std::string Leaf(const ::kiv::apply::Diff& diff) const;
  std::string ValueText(const json::Value& v) const;
  std::string TextChange(const std::string& before, const std::string& after) const;
  std::string BeforeAfter(const json::Value& a, const json::Value& b) const;

  int name_cols_ = 4;
  bool counting_ = false;
  int rows_ = 0;
  int col_ = 0;
};

}  // namespace kiv::cli::apply_cmd

#endif  // KIV_CLI_APPLY_RENDERER_H_
