// A table with a row cursor: a header line, a rule under it, and as many rows as fit in its
// height, scrolled so that the cursor's row is always among them.
#ifndef KIV_TERM_TABLE_H_
#define KIV_TERM_TABLE_H_

#include <string>
#include <vector>

#include "term/program.h"
#include "term/style.h"

namespace kiv::term {

struct Column {
  std::string title;
  int width = 0;  // cells for the text; a column of width 0 or less is not drawn
};

using Row = std::vector<std::string>;  // one text per column from the left; may be short

struct TableStyles {
  Style header;            // the header's titles
  std::string rule_color;  // the rule under the header ("" for the terminal's colour)
  Style selected;          // the whole line of the cursor's row
};

class Table {
 public:
  void SetColumns(std::vector<Column> columns) { columns_ = std::move(columns); }
  // Keeps the cursor where it is, or on the last row when there are fewer rows now.
  void SetRows(std::vector<Row> rows);
  // Lines of the whole table, the header and its rule included.
  void SetHeight(int height);
  void SetStyles(TableStyles styles) { styles_ = std::move(styles); }
  void Focus() { focused_ = true; }

  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<Row>& rows() const { return rows_; }
  int cursor() const { return cursor_; }
  int height() const { return height_; }

  // While focused, moves the cursor: "up"/"k", "down"/"j", "b"/"pgup", "f"/"pgdown"/" ",
  // "u"/"ctrl+u", "d"/"ctrl+d", "home"/"g", "end"/"G". Ignores every other message.
  void Update(const Msg& msg);

  // Every cell is one blank, its text cut to the column's width (ending in "…" when it was
  // wider) and filled to it, and one blank. The cursor's row is drawn in the selected style;
  // where the colour profile draws no styles it begins with ">" instead of a blank.
  std::string View() const;

 private:
  int VisibleRows() const { return height_ > 2 ? height_ - 2 : 0; }
  void MoveTo(int row);
  std::string RenderRow(const Row& row) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  TableStyles styles_;
  int height_ = 2;
  int cursor_ = 0;
  int offset_ = 0;  // the first row shown
  bool focused_ = false;
};

}  // namespace kiv::term

#endif  // KIV_TERM_TABLE_H_
