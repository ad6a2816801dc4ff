/*
 * Drives a table the way a program would: columns, rows, height and focus are set, keys go in
 * through Update, and View gives the whole drawing as one string. The expected strings fix the
 * layout cell by cell, while the cursor is read back to check movement and clamping.
 */
#include "term/table.h"

#include <gtest/gtest.h>

#include "term/color.h"

namespace kiv::term {
namespace {

// The height counts the header and its rule, so height - 2 rows are visible.
Table Numbers(int rows, int height) {
  Table t;
  t.SetColumns({{"N", 3}});
  std::vector<Row> all;
  for (int i = 0; i < rows; ++i) all.push_back({std::to_string(i)});
  t.SetRows(all);
  t.SetHeight(height);
  t.Focus();
  return t;
}

void Press(Table& t, const std::string& key) { t.Update(KeyMsg{key}); }

TEST(TableTest, DrawsHeaderRuleAndCutCells) {
  Table t;
  // A column of width 0 goes together with its blanks: each line is (4 + 2) + (3 + 2) = 11 cells.
  t.SetColumns({{"name", 4}, {"hidden", 0}, {"v", 3}});
  t.SetRows({{"abcdef", "x", "1"}, {"ab"}});
  t.SetHeight(4);
  // Under the profile none the cursor's row is marked with ">".
  EXPECT_EQ(t.View(),
            " name  v   \n"
            "───────────\n"
            ">abc…  1   \n"
            " ab        ");
}

TEST(TableTest, StylesTheSelectedRowUnderAColourProfile) {
  SetDefaultColorProfile(ColorProfile::kAnsi256);
  Table t;
  t.SetColumns({{"c", 1}});
  t.SetRows({{"a"}});
  TableStyles styles;
  styles.selected.Foreground("229").Background("4");
  styles.rule_color = "240";
  t.SetStyles(styles);
  t.SetHeight(3);
  EXPECT_EQ(t.View(), " c \n\x1b[38;5;240m───\x1b[0m\n\x1b[38;5;229;48;5;4m a \x1b[0m");
  // The default profile is shared by the whole process, and the tests that expect the ">" mark
  // need it back at none.
  SetDefaultColorProfile(ColorProfile::kNone);
}

TEST(TableTest, KeysMoveTheCursorWithinTheRows) {
  Table t = Numbers(10, 6);  // four visible rows
  struct Step {
    std::string key;
    int cursor;
  };
  // A page is 4 rows and half a page 2: "b" goes from 9 to 5, then "u" to 3. An unbound key such
  // as "x" moves nothing.
  const Step steps[] = {{"k", 0}, {"j", 1},    {"down", 2}, {"G", 9},  {"j", 9},      {"b", 5},
                        {"u", 3}, {"g", 0},    {"f", 4},    {" ", 8},  {"pgdown", 9}, {"ctrl+u", 7},
                        {"d", 9}, {"home", 0}, {"end", 9},  {"up", 8}, {"pgup", 4},   {"x", 4}};
  for (const Step& s : steps) {
    Press(t, s.key);
    EXPECT_EQ(t.cursor(), s.cursor) << s.key;
  }
}

TEST(TableTest, ScrollsSoThatTheCursorStaysVisible) {
  Table t = Numbers(10, 5);  // three visible rows
  Press(t, "G");
  EXPECT_EQ(t.View(), " N   \n─────\n 7   \n 8   \n>9   ");
  Press(t, "k");
  Press(t, "k");
  Press(t, "k");
  // The window 7 to 9 moves only when the cursor passes its top row.
  EXPECT_EQ(t.View(), " N   \n─────\n>6   \n 7   \n 8   ");
}

TEST(TableTest, IgnoresKeysUntilFocused) {
  Table t;
  t.SetRows({{"a"}, {"b"}});
  t.SetHeight(4);
  Press(t, "j");
  EXPECT_EQ(t.cursor(), 0);
}

TEST(TableTest, NewRowsKeepTheCursor) {
  Table t = Numbers(3, 10);
  Press(t, "G");
  t.SetRows({{"0"}, {"1"}, {"2"}, {"3"}});
  EXPECT_EQ(t.cursor(), 2);
  t.SetRows({{"0"}});
  EXPECT_EQ(t.cursor(), 0);
}

TEST(TableTest, HeightTwoShowsTheHeaderAlone) {
  Table t = Numbers(5, 2);
  EXPECT_EQ(t.View(), " N   \n─────");
}

}  // namespace
}  // namespace kiv::term
