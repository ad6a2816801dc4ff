/*
 * Builds table views from small JSON texts and checks their columns, cells, widths, height and
 * loaded rows. The plain tests go through Table() and read the view's inner table. The fixture
 * tests add an item source and play the event loop by hand: a key press returns a task, RunTask
 * turns it into a message, and Update applies that message. Keeping the steps apart lets a test
 * look at the view while a load is pending.
 */
#include <gtest/gtest.h>

#include "cli/explore/table_view.h"
#include "explore_fixture.h"

namespace kiv::cli::explore {
namespace {

// A failed build is recorded as a test failure and comes back as null; error() is only evaluated
// when the expectation fails.
std::unique_ptr<TableView> Table(std::string json, bool raw = false) {
  auto t = NewTableView("", raw, output::Value::Parse(std::move(json)));
  EXPECT_TRUE(t.has_value()) << t.error().message();
  return t ? std::move(*t) : nullptr;
}

std::vector<std::string> Titles(const TableView& t) {
  std::vector<std::string> out;
  for (const term::Column& c : t.table().columns()) out.push_back(c.title);
  return out;
}

TEST(ExploreTableTest, RejectsValuesThatAreNoTable) {
  for (std::string json : {"1", "true", "null", "\"s\"", ""}) {
    auto t = NewTableView("", false, output::Value::Parse(json));
    ASSERT_FALSE(t.has_value()) << json;
    EXPECT_EQ(t.error().message(), "invalid table JSON");
  }
}

TEST(ExploreTableTest, ChoosesColumnsByShape) {
  struct Case {
    std::string json;
    std::vector<std::string> titles;
    std::vector<term::Row> rows;
  };
  // An array of objects gets one column per key, in order of first appearance: a and b from the
  // first item, then c from the second, whose absent b leaves an empty cell. The array with other
  // values in it falls back to the single Items column.
  const Case cases[] = {
      {"[]", {"Items"}, {}},
      {"{}", {"Object", ""}, {}},
      {R"([1, "a", {"k": 2}])", {"Items"}, {{"1"}, {"a"}, {"{k:2}"}}},
      {R"([{"a": 1, "b": 2}, {"c": 3, "a": 4}])",
       {"a", "b", "c"},
       {{"1", "2", ""}, {"4", "", "3"}}},
      {R"({"x": 1, "y\nz": [2]})", {"Object", ""}, {{"x", "1"}, {"y\\nz", "[...1 item...]"}}},
      // A column title is the service's text too.
      {R"([{"a\u001bb": 1}])", {"a\\x1bb"}, {{"1"}}},
  };
  for (const Case& c : cases) {
    auto t = Table(c.json);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Titles(*t), c.titles) << c.json;
    EXPECT_EQ(t->table().rows(), c.rows) << c.json;
    EXPECT_EQ(t->row_data().size(), c.rows.size()) << c.json;
  }
}

TEST(ExploreTableTest, RawModeShowsJSONButKeepsObjectNames) {
  auto t = Table(R"({"na\"me": "v", "n": 1})", true);
  EXPECT_EQ(t->table().rows(), (std::vector<term::Row>{{"na\"me", "\"v\""}, {"n", "1"}}));
  auto arr = Table(R"([{"a": "x"}, {"b": 1}])", true);
  EXPECT_EQ(arr->table().rows(), (std::vector<term::Row>{{"\"x\"", ""}, {"", "1"}}));
}

TEST(ExploreTableTest, EmptyObjectDrawsItsNameColumnOnly) {
  auto t = Table("{}");
  // Object takes 6 cells plus 2 of padding, hence 8 dashes; the second column has neither title
  // nor cells, so nothing of it is drawn.
  t->Resize(78, 30);
  EXPECT_EQ(t->View(), " Object \n────────");
}

TEST(ExploreTableTest, FitColumnWidths) {
  struct Case {
    std::vector<int> natural;
    int width;
    std::vector<int> want;
  };
  // Padding costs 2 cells per column. Three columns in 40 cells leave 34: the 5 is kept, while 30
  // and 20 shrink to 16 and 13, which makes 34 again. Two columns in 20 cells leave 16, so 8 each.
  const Case cases[] = {
      {{5, 30, 20}, 40, {5, 16, 13}},
      {{5, 10}, 40, {5, 10}},  // fits: left over room stays unused
      {{10, 10}, 20, {8, 8}},
      {{3, 3, 3, 3, 3}, 4, {-1, -1, -1, -1, -1}},  // no room at all: nothing is drawn
      {{}, 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitColumnWidths(c.natural, c.width), c.want) << c.width;
  }
}

TEST(ExploreTableTest, HeightFollowsRowsAndWindow) {
  auto rows = [](int n) {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += (i ? ",\"r\"" : "\"r\"");
    return json + "]";
  };
  struct Case {
    int rows, height, want;
  };
  // Height is the rows plus 2 header lines, at most the window height minus 5 and at least 2: 3 +
  // 2 = 5, 40 - 5 = 35, and 6 - 5 = 1 is raised to 2.
  const Case cases[] = {{3, 40, 5}, {100, 40, 35}, {100, 6, 2}, {0, 40, 2}};
  for (const Case& c : cases) {
    auto t = Table(rows(c.rows));
    t->Resize(78, c.height);
    EXPECT_EQ(t->table().height(), c.want) << c.rows << " rows, height " << c.height;
  }
}

TEST(ExploreTableTest, ResizeMeasuresCellsAndTitles) {
  auto t = Table(R"([{"id": "abc", "longer_name": 1}])");
  t->Resize(78, 30);
  ASSERT_EQ(t->table().columns().size(), 2u);
  // The longest text of a column sets its width, be it the cell (abc, 3) or the title
  // (longer_name, 11).
  EXPECT_EQ(t->table().columns()[0].width, 3);
  EXPECT_EQ(t->table().columns()[1].width, 11);
}

// The root table of a streamed list, two items shown, more behind them.
class ExploreLoadTest : public ::testing::Test {
 protected:
  void Open(std::string shown, std::shared_ptr<AnyIterator> more) {
    table_ = Table(std::move(shown));
    table_->SetSource(std::make_shared<ItemSource>(std::move(more)));
    table_->Resize(78, 30);
  }
  term::Cmd Press(const std::string& key) { return table_->Update(Key(key), false); }
  // Starts a load with the cursor on the last row and applies its result.
  term::Cmd LoadOne() {
    term::Cmd start = Press("G");
    EXPECT_EQ(start.kind(), term::Cmd::Kind::kTask);
    std::optional<term::Msg> msg = RunTask(start);
    if (!msg) return term::Cmd();
    return table_->Update(*msg, false);
  }
  std::unique_ptr<TableView> table_;
};

TEST_F(ExploreLoadTest, TheLastRowLoadsOneItemAtATime) {
  Open(R"([{"id":"a"},{"id":"b"}])", Scripted({R"({"id":"c"})", R"({"id":"d"})"}));
  EXPECT_TRUE(Press("k").empty());  // not on the last row
  term::Cmd load = Press("j");
  ASSERT_EQ(load.kind(), term::Cmd::Kind::kTask);
  // The flag goes up with the key press, before the task runs, and stays up until Update gets the
  // result; meanwhile the second j starts nothing.
  EXPECT_TRUE(table_->is_loading());
  EXPECT_TRUE(Press("j").empty());  // one load at a time
  std::optional<term::Msg> msg = RunTask(load);
  ASSERT_TRUE(msg.has_value());
  EXPECT_TRUE(table_->Update(*msg, false).empty());
  EXPECT_FALSE(table_->is_loading());
  EXPECT_EQ(table_->cursor(), 1);  // the new row shows below the cursor
  ASSERT_EQ(table_->row_data().size(), 3u);
  EXPECT_EQ(table_->table().rows().back(), term::Row{"{id:\"c\"}"});  // one column: a summary
  EXPECT_EQ(table_->table().height(), 5);
  EXPECT_EQ(table_->GetData().RawJSON(), R"([{"id":"a"},{"id":"b"}])");  // data stays as built
}

TEST_F(ExploreLoadTest, ACleanEndAddsNothingAndAKeyAsksAgain) {
  Open(R"(["a"])", Scripted({}));
  EXPECT_TRUE(LoadOne().empty());
  EXPECT_EQ(table_->row_data().size(), 1u);
  EXPECT_FALSE(table_->is_loading());
  EXPECT_EQ(Press("j").kind(), term::Cmd::Kind::kTask);
}

TEST_F(ExploreLoadTest, LoadedItemsKeepTheColumnsAsBuilt) {
  Open(R"([{"id":"a","n":1}])", Scripted({R"({"n":2,"extra":true})"}));
  LoadOne();
  // The columns id and n were fixed at the build: the new item has no id, so that cell is empty,
  // and extra has no column to go into.
  EXPECT_EQ(table_->table().rows().back(), (term::Row{"", "2"}));

  Open(R"([{"id":"a"}])", Scripted({R"({"id":"b","n":2})"}));
  LoadOne();
  EXPECT_EQ(table_->table().rows().back(), term::Row{"{id:\"b\", n:2}"});
}

TEST_F(ExploreLoadTest, AnItemOfNoTextIsSkipped) {
  Open(R"(["a"])", Scripted({"", R"("b")"}));
  LoadOne();
  // The first load uses up the empty item without adding a row, yet ends normally, so the second
  // can fetch b.
  EXPECT_EQ(table_->row_data().size(), 1u);
  EXPECT_FALSE(table_->is_loading());
  LoadOne();
  EXPECT_EQ(table_->row_data().size(), 2u);
}

TEST_F(ExploreLoadTest, ErrorsShowAboveAndStopLoading) {
  auto failing = std::make_shared<GenericIterator<ScriptedList>>(
      ScriptedList({}).FailAtEnd("quorvelid: 500 Internal Server Error"));
  Open(R"(["a"])", failing);
  term::Cmd shown = LoadOne();
  ASSERT_EQ(shown.kind(), term::Cmd::Kind::kPrintLine);
  EXPECT_EQ(shown.line(), "Error: quorvelid: 500 Internal Server Error");
  EXPECT_TRUE(Press("j").empty());

  Open(R"(["a"])", std::make_shared<BadItemIterator>(0));
  shown = LoadOne();
  ASSERT_EQ(shown.kind(), term::Cmd::Kind::kPrintLine);
  EXPECT_EQ(shown.line(), "Error: json: unsupported value: NaN");
  // Unlike a clean end, an error leaves the loading flag set, so the next key press starts no new
  // load.
  EXPECT_TRUE(table_->is_loading());
  EXPECT_TRUE(Press("j").empty());
  EXPECT_EQ(table_->row_data().size(), 1u);
}

TEST_F(ExploreLoadTest, TablesWithoutASourceOrRowsNeverLoad) {
  table_ = Table(R"(["a"])");
  EXPECT_TRUE(Press("j").empty());
  // A source alone is not enough: without rows there is no last row for the cursor to reach.
  Open("[]", Scripted({R"("x")"}));
  EXPECT_TRUE(Press("j").empty());
}

}  // namespace
}  // namespace kiv::cli::explore
