// An object or an array as a table with a row cursor. Arrays of objects get a column per
// member name, other arrays one "Items" column, objects a name and a value column. The root
// table of a streamed list loads further items, one at a time, while the cursor rests on its
// last row.
#ifndef KIV_CLI_EXPLORE_TABLE_VIEW_H_
#define KIV_CLI_EXPLORE_TABLE_VIEW_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kiv/base/error.h>

#include "cli/explore/items.h"
#include "cli/explore/json_view.h"
#include "term/table.h"

namespace kiv::cli::explore {

// The items still to come after a streamed list's first screen. The table that replaces the
// root on a raw toggle takes it over, so that one load at a time runs over the iterator.
struct ItemSource {
  explicit ItemSource(std::shared_ptr<AnyIterator> items) : iterator(std::move(items)) {}
  std::shared_ptr<AnyIterator> iterator;
  bool busy = false;  // a load runs; read and written on the loop's thread only
};

// What one load found; it comes back to the loop as a message.
struct LoadResult {
  enum class Kind { kItem, kNothing, kEnd, kFailed };
  std::shared_ptr<ItemSource> source;
  Kind kind = Kind::kNothing;
  output::Value value;               // kItem
  std::optional<base::Error> error;  // kEnd (the iterator's), kFailed (the item's encoding)
};

class TableView final : public JSONView {
 public:
  const output::Value& GetData() const override { return data_; }
  const std::string& GetPath() const override { return path_; }
  void Resize(int width, int height) override;
  term::Cmd Update(const term::Msg& msg, bool raw) override;
  std::string View() const override { return table_.View(); }

  // The value behind each row, in row order.
  const std::vector<output::Value>& row_data() const { return row_data_; }
  int cursor() const { return table_.cursor(); }
  const term::Table& table() const { return table_; }
  bool is_loading() const { return is_loading_; }
  const std::shared_ptr<ItemSource>& source() const { return source_; }

  void SetSource(std::shared_ptr<ItemSource> source) { source_ = std::move(source); }
  // Takes over `old`'s item source and the rows it loaded, drawn in this table's mode.
  void TakeOver(const TableView& old, bool raw);

  // Sets the column widths from the cells so that the table fits in `width`.
  void UpdateColumnWidths(int width);

 private:
  friend base::Result<std::unique_ptr<TableView>> NewTableView(std::string, bool, output::Value);
  TableView(std::string path, output::Value data)
      : path_(std::move(path)), data_(std::move(data)) {}

  term::Cmd LoadMoreData();
  term::Cmd ApplyLoad(const LoadResult& result, bool raw);
  void AppendItem(output::Value value, bool raw);

  int width_ = 0;
  int height_ = 0;
  std::string path_;
  output::Value data_;
  term::Table table_;
  std::vector<output::Value> row_data_;
  size_t built_rows_ = 0;  // rows from `data_`; those after them were loaded
  std::shared_ptr<ItemSource> source_;
  bool is_loading_ = false;
  // The member names of an array-of-objects table's columns, which may differ from the
  // titles shown (those are made terminal-safe).
  std::vector<std::string> column_names_;
};

// "invalid table JSON" for a value that is no object or array (or none at all).
base::Result<std::unique_ptr<TableView>> NewTableView(std::string path, bool raw,
                                                      output::Value data);

// True for an array with at least one item, every item an object.
bool IsArrayOfObjects(json::View items);

// One object's cells under the columns named `names`; a missing member is an empty cell.
term::Row ObjectRow(json::View item, const std::vector<std::string>& names, bool raw);

// Shrinks the widest of `natural` widths in proportion to how far they stand above the
// average, so that together with two cells of padding per column they fit in `width`.
std::vector<int> FitColumnWidths(const std::vector<int>& natural, int width);

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_TABLE_VIEW_H_
