/*
 * Turns a JSON object or array into table cells, fits them to the window, and adds rows as a
 * streamed list yields more items. NewTableView checks the value and builds the cells; Resize then
 * sets widths and height. While the cursor rests on the last row, Update hands out a command that
 * reads one item on another thread, and its result comes back through Update to ApplyLoad and
 * AppendItem on the loop's thread. Cells and row_data_ grow in step, so one cursor position
 * indexes both.
 */
#include "cli/explore/table_view.h"

#include <algorithm>
#include <any>

#include "cli/explore/cells.h"
#include "cli/output/styles.h"
#include "term/safe_text.h"
#include "term/width.h"

namespace kiv::cli::explore {
namespace {

constexpr int kFirstColumnWidth = 10;

// Halves away from zero, as std::round does, without the maths library that std::round would
// load into every run of the program.
int RoundToInt(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

term::TableStyles Styles(std::string_view selected_background) {
  term::TableStyles styles;
  styles.header.Bold();
  styles.rule_color = "240";
  styles.selected.Foreground("229").Background(selected_background).Bold(false);
  return styles;
}

void CreateTable(term::Table& table, std::vector<term::Column> columns, std::vector<term::Row> rows,
                 std::string_view selected_background) {
  table.SetColumns(std::move(columns));
  table.SetRows(std::move(rows));
  table.SetStyles(Styles(selected_background));
  table.Focus();
}

}  // namespace

bool IsArrayOfObjects(json::View items) {
  if (!items.IsArray() || items.size() == 0) return false;
  return std::all_of(items.begin(), items.end(), [](json::View v) { return v.IsObject(); });
}

term::Row ObjectRow(json::View item, const std::vector<std::string>& names, bool raw) {
  term::Row row;
  row.reserve(names.size());
  for (const std::string& name : names) {
    // Get keeps the last of repeated names, and is missing for an item that is no object.
    row.push_back(FormatValue(item.Get(name), raw));
  }
  return row;
}

base::Result<std::unique_ptr<TableView>> NewTableView(std::string path, bool raw,
                                                      output::Value data) {
  json::View v = data.view();
  if (!output::Exists(v) || !(v.IsObject() || v.IsArray())) {
    return base::Fail("invalid table JSON");
  }
  // The view gets a copy of data rather than the moved value, since v and the Within calls below
  // still read from data.
  std::unique_ptr<TableView> t(new TableView(std::move(path), data));
  std::vector<term::Column> columns;
  std::vector<term::Row> rows;
  std::string_view background = "1";
  if (IsArrayOfObjects(v)) {
    for (json::View item : v) {
      for (json::View member : item) {
        std::string name = member.key();
        // Columns follow the order in which names first appear: items with members a, b and then
        // c, a give the columns a, b, c.
        if (std::find(t->column_names_.begin(), t->column_names_.end(), name) ==
            t->column_names_.end()) {
          columns.push_back({term::Escape(name), kFirstColumnWidth});
          t->column_names_.push_back(std::move(name));
        }
      }
    }
    // A second pass, since a row needs a cell even for names that first turn up in later items.
    for (json::View item : v) {
      rows.push_back(ObjectRow(item, t->column_names_, raw));
      t->row_data_.push_back(data.Within(item));
    }
  } else if (v.IsArray()) {
    columns.push_back({"Items", kFirstColumnWidth});
    for (json::View item : v) {
      rows.push_back({FormatValue(item, raw)});
      t->row_data_.push_back(data.Within(item));
    }
  } else {
    int name_width = 0, value_width = 0;
    for (json::View member : v) {
      term::Row row = {term::Escape(member.key()), FormatValue(member, raw)};
      name_width = std::max(name_width, term::DisplayWidth(row[0]));
      value_width = std::max(value_width, term::DisplayWidth(row[1]));
      rows.push_back(std::move(row));
      t->row_data_.push_back(data.Within(member));
    }
    columns.push_back({"Object", name_width});
    columns.push_back({"", value_width});
    background = "4";
  }
  // Marks where the rows built from data_ end, so that TakeOver can tell them from rows loaded
  // later.
  t->built_rows_ = t->row_data_.size();
  CreateTable(t->table_, std::move(columns), std::move(rows), background);
  return t;
}

std::vector<int> FitColumnWidths(const std::vector<int>& natural, int width) {
  const int n = static_cast<int>(natural.size());
  if (n == 0) return {};
  long total = 0;
  for (int w : natural) total += w;
  // Two cells of padding per column come off first. For widths {5, 30, 45} in 56, 50 cells are
  // left for 80, the average is 16.67, the excess 13.33 + 28.33 = 41.67 and the shortfall 30. The
  // wide columns give up 30 / 41.67 = 0.72 of their excess, which makes {5, 20, 25}.
  const long available = static_cast<long>(width) - 2L * n;
  if (total <= available) return natural;
  const double average = static_cast<double>(available) / n;
  double excess = 0;
  for (int w : natural) {
    if (w > average) excess += w - average;
  }
  if (excess <= 0) return natural;
  const double shortfall = static_cast<double>(total - available);
  std::vector<int> fitted = natural;
  for (int& w : fitted) {
    // The excess is at least as large as the shortfall, so a wide column shrinks towards the
    // average and not past it; rounding can leave the sum slightly off.
    if (w > average) w = RoundToInt(w - (w - average) * shortfall / excess);
  }
  return fitted;
}

void TableView::UpdateColumnWidths(int width) {
  std::vector<term::Column> columns = table_.columns();
  std::vector<int> natural;
  for (const term::Column& c : columns) natural.push_back(term::DisplayWidth(c.title));
  for (const term::Row& row : table_.rows()) {
    for (size_t i = 0; i < row.size() && i < natural.size(); ++i) {
      natural[i] = std::max(natural[i], term::DisplayWidth(row[i]));
    }
  }
  std::vector<int> fitted = FitColumnWidths(natural, width);
  for (size_t i = 0; i < columns.size(); ++i) columns[i].width = fitted[i];
  table_.SetColumns(std::move(columns));
}

void TableView::Resize(int width, int height) {
  width_ = width;
  height_ = height;
  UpdateColumnWidths(width);
  int rows = static_cast<int>(table_.rows().size());
  // Just high enough for the rows, capped by the window and at least 2: at height 24, 3 rows give
  // 5 and 30 rows give 19.
  table_.SetHeight(std::max(2, std::min(rows + 2, height - 5)));
}

term::Cmd TableView::Update(const term::Msg& msg, bool raw) {
  if (const std::any* any = std::get_if<std::any>(&msg)) {
    // A load's own result never starts the next load: at the end of the items that would
    // ask the iterator again and again without a key being pressed.
    if (const LoadResult* result = std::any_cast<LoadResult>(any)) return ApplyLoad(*result, raw);
  }
  // The table moves its cursor first, so the test below sees where this message left it.
  table_.Update(msg);
  const int rows = static_cast<int>(table_.rows().size());
  // busy lives in the shared source and blocks a second load even when a raw toggle has replaced
  // the table that began the first; is_loading_ belongs to this view and stays set after an error.
  if (source_ && !is_loading_ && !source_->busy && data_.view().IsArray() &&
      table_.cursor() == rows - 1) {
    is_loading_ = true;
    source_->busy = true;
    return LoadMoreData();
  }
  return term::Cmd();
}

term::Cmd TableView::LoadMoreData() {
  // Runs on a thread of its own; it touches nothing but the iterator, and the loop applies
  // what it found.
  return term::Cmd::Run([source = source_]() -> std::optional<term::Msg> {
    LoadResult result;
    // The result carries its source so that DeliverLoad can find the table it belongs to; the
    // shared pointer also keeps the iterator alive if that table goes away meanwhile.
    result.source = source;
    AnyIterator& items = *source->iterator;
    if (!items.Next()) {
      result.kind = LoadResult::Kind::kEnd;
      result.error = items.Err();
    } else if (base::Result<std::string> text = items.CurrentJSON(); !text) {
      result.kind = LoadResult::Kind::kFailed;
      result.error = text.error();
    } else if (output::Value value = output::Value::Parse(std::move(*text)); !value.Exists()) {
      result.kind = LoadResult::Kind::kNothing;
    } else {
      result.kind = LoadResult::Kind::kItem;
      result.value = std::move(value);
    }
    return term::Msg(std::any(std::move(result)));
  });
}

term::Cmd TableView::ApplyLoad(const LoadResult& result, bool raw) {
  result.source->busy = false;
  switch (result.kind) {
    case LoadResult::Kind::kItem:
      AppendItem(result.value, raw);
      is_loading_ = false;
      return term::Cmd();
    case LoadResult::Kind::kNothing:
      is_loading_ = false;
      return term::Cmd();
    case LoadResult::Kind::kEnd:
      if (!result.error) {
        // A later load asks the iterator again.
        is_loading_ = false;
        return term::Cmd();
      }
      break;
    case LoadResult::Kind::kFailed:
      break;
  }
  // After an error the view loads nothing more; the rows it has stay. The error shows above
  // the explorer, as a failed raw toggle does.
  return term::Cmd::PrintLine("Error: " + term::Lines(result.error->message()));
}

void TableView::AppendItem(output::Value value, bool raw) {
  json::View v = value.view();
  // In a table of several columns an object fills the ones already there; a member under a new
  // name gets none.
  term::Row row = table_.columns().size() > 1 && v.IsObject() ? ObjectRow(v, column_names_, raw)
                                                              : term::Row{FormatValue(v, raw)};
  // Moved after the cells are made, since v reads from value.
  row_data_.push_back(std::move(value));
  std::vector<term::Row> rows = table_.rows();
  rows.push_back(std::move(row));
  table_.SetRows(std::move(rows));
  Resize(width_, height_);
}

void TableView::TakeOver(const TableView& old, bool raw) {
  source_ = old.source_;
  // NewTableView has already built the first built_rows_ rows from the same data. With 20 built
  // and 3 loaded, rows 20 to 22 are added here, and the new table's own built_rows_ stays 20 for
  // the next toggle.
  for (size_t i = old.built_rows_; i < old.row_data_.size(); ++i) {
    AppendItem(old.row_data_[i], raw);
  }
}

}  // namespace kiv::cli::explore
