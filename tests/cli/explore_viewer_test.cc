#include <gtest/gtest.h>

#include "cli/explore/text_view.h"
#include "cli/explore/viewer.h"
#include "explore_fixture.h"
#include "term/color.h"

namespace kiv::cli::explore {
namespace {

// A list of four items as the root: a string, a long string, an object and an empty array.
constexpr char kList[] =
    R"([
  {"name": "short", "text": "one line", "n": 1, "tags": [], "meta": {}, "ok": null},
  {"name": "long", "text": "line one\nline two", "tags": ["a"], "meta": {"k\"ey\\": 1}},
  {"name": "wide", "text": ")"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxx"
    R"("},
  {"name": "narrow", "text": ")"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxx"
    R"("}
])";

class ExploreViewerTest : public ::testing::Test {
 protected:
  void Open(std::string json, std::shared_ptr<AnyIterator> more = nullptr) {
    auto root = NewView("", false, output::Value::Parse(std::move(json)));
    ASSERT_TRUE(root.has_value()) << root.error().message();
    if (more) {
      dynamic_cast<TableView&>(**root).SetSource(std::make_shared<ItemSource>(std::move(more)));
    }
    viewer_ = std::make_unique<JSONViewer>("beta:agents list", std::move(*root));
    viewer_->Update(term::WindowSizeMsg{80, 30});
  }
  term::Cmd Press(const std::string& key) { return viewer_->Update(Key(key)); }
  void Press(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) viewer_->Update(Key(k));
  }
  std::string Title() const { return viewer_->BuildTitle(viewer_->top()); }
  const TableView* TopTable() const { return dynamic_cast<const TableView*>(&viewer_->top()); }

  std::unique_ptr<JSONViewer> viewer_;
};

TEST_F(ExploreViewerTest, QuitKeysEndAtAnyDepthWithoutPrinting) {
  for (std::string key : {"q", "esc", "ctrl+c", "enter"}) {
    Open(kList);
    Press({"right", "right"});
    EXPECT_EQ(viewer_->depth(), 2u);
    EXPECT_EQ(Press(key).kind(), term::Cmd::Kind::kQuit) << key;
    EXPECT_EQ(viewer_->message(), "");
  }
}

TEST_F(ExploreViewerTest, WindowSizeSetsEveryWidth) {
  Open(kList);
  EXPECT_EQ(viewer_->width(), 78);
  EXPECT_EQ(viewer_->height(), 30);
  EXPECT_EQ(viewer_->help().width(), 78);
}

TEST_F(ExploreViewerTest, EntersRowsAndGoesBack) {
  Open(kList);
  Press("l");
  EXPECT_EQ(viewer_->depth(), 2u);
  EXPECT_EQ(Title(), R"(beta:agents list → [0])");
  // The object table of item 0: name, n, text, tags, meta, ok.
  for (int row = 0; row < 6; ++row) {
    Press("right");  // none of them can be entered
    EXPECT_EQ(viewer_->depth(), 2u) << row;
    Press("j");
  }
  for (std::string back : {"left", "h", "backspace"}) {
    Press("right");  // from the root: the selected item
    Press(back);
    EXPECT_EQ(viewer_->depth(), 1u) << back;
  }
  Press("h");  // nothing below the root
  EXPECT_EQ(viewer_->depth(), 1u);
  EXPECT_EQ(Press("h").kind(), term::Cmd::Kind::kNone);
}

TEST_F(ExploreViewerTest, GoingBackShowsTheViewAsItWasLeft) {
  Open(kList);
  Press({"j", "j", "right"});
  Press("left");
  EXPECT_EQ(TopTable()->cursor(), 2);
}

TEST_F(ExploreViewerTest, StringsOpenWhenLongOrMultiLine) {
  struct Case {
    int item;
    bool opens;
  };
  // "text" is the second row of each item's object.
  for (Case c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, false}}) {
    Open(kList);
    for (int i = 0; i < c.item; ++i) Press("j");
    Press({"right", "j", "right"});
    EXPECT_EQ(viewer_->depth(), c.opens ? 3u : 2u) << c.item;
    if (c.opens) {
      EXPECT_NE(dynamic_cast<const TextView*>(&viewer_->top()), nullptr);
      // A text view neither opens nor pushes anything further.
      Press("right");
      EXPECT_EQ(viewer_->depth(), 3u);
    }
  }
}

TEST_F(ExploreViewerTest, PathsQuoteKeys) {
  Open(kList);
  Press({"j", "right", "j", "j", "j", "right"});
  EXPECT_EQ(Title(), R"(beta:agents list → [1]["meta"])");
  Press("r");
  EXPECT_EQ(Title(), R"(beta:agents list → [1]["meta"] (JSON))");
  Press({"h", "h"});
  EXPECT_EQ(Title(), "beta:agents list (JSON)");
  EXPECT_EQ(QuoteString("k\"ey\\"), R"("k\"ey\\")");
  EXPECT_EQ(QuoteString("a\nb"), R"("a\nb")");  // no line break reaches the title
}

TEST_F(ExploreViewerTest, PrintChoosesTheSelectedValue) {
  struct Case {
    std::vector<std::string> keys;
    std::string message;
  };
  const Case cases[] = {
      {{"right"}, "short"},                                       // a string row: its text
      {{"right", "j", "j", "j", "j"}, "{}"},                      // an object row: as written
      {{"j", "right", "j", "j"}, R"(["a"])"},                     // an array row
      {{"j", "right", "j", "right"}, R"("line one\nline two")"},  // a text view: JSON
  };
  for (const Case& c : cases) {
    Open(kList);
    for (const std::string& k : c.keys) Press(k);
    EXPECT_EQ(Press("p").kind(), term::Cmd::Kind::kQuit);
    EXPECT_EQ(viewer_->message(), c.message);
  }
  Open("[]");
  EXPECT_EQ(Press("p").kind(), term::Cmd::Kind::kQuit);
  EXPECT_EQ(viewer_->message(), "");
  Press("right");
  EXPECT_EQ(viewer_->depth(), 1u);
}

TEST_F(ExploreViewerTest, RawToggleRebuildsEveryView) {
  Open(kList);
  Press({"j", "right", "j"});
  Press("r");
  EXPECT_TRUE(viewer_->raw_mode());
  EXPECT_EQ(viewer_->depth(), 2u);
  EXPECT_EQ(TopTable()->cursor(), 0);  // rebuilt views start fresh
  EXPECT_EQ(TopTable()->table().rows()[0], (term::Row{"name", "\"long\""}));
  EXPECT_EQ(Press("r").kind(), term::Cmd::Kind::kNone);
  EXPECT_FALSE(viewer_->raw_mode());
}

TEST_F(ExploreViewerTest, DrawsTitleFrameAndHelp) {
  Open(R"({"id": "m1", "n": 2})");
  EXPECT_EQ(viewer_->View(),
            "  beta:agents list\n"
            "╭────────────╮\n"
            "│ Object     │\n"
            "│────────────│\n"
            "│>id      m1 │\n"
            "│ n       2  │\n"
            "╰────────────╯\n"
            "q/enter quit • ↑/k up • ↓/j down • ←/h go back • →/l expand • p print and exit");
}

TEST_F(ExploreViewerTest, HelpShortensToTheWidth) {
  Open("[]");
  viewer_->Update(term::WindowSizeMsg{40, 10});
  std::string view = viewer_->View();
  EXPECT_EQ(view.substr(view.rfind('\n') + 1), "q/enter quit • ↑/k up • ↓/j down …");
}

// A streamed root: loads reach the root table even when another view is on top, and a raw
// toggle hands the source and the rows loaded so far to the rebuilt root.
TEST_F(ExploreViewerTest, LoadsBelongToTheTableThatStartedThem) {
  Open(R"([{"id": "a"}])", Scripted({R"({"id": "b"})", R"({"id": "c"})"}));
  term::Cmd load = Press("j");
  ASSERT_EQ(load.kind(), term::Cmd::Kind::kTask);
  Press("right");
  std::optional<term::Msg> msg = RunTask(load);
  ASSERT_TRUE(msg.has_value());
  viewer_->Update(*msg);
  Press("left");
  ASSERT_EQ(TopTable()->row_data().size(), 2u);

  Press("r");
  const TableView* root = TopTable();
  ASSERT_NE(root->source(), nullptr);
  EXPECT_FALSE(root->is_loading());
  EXPECT_EQ(root->table().rows(),
            (std::vector<term::Row>{{R"("a")"}, {R"({"id":"b"})"}}));  // one column: whole
  load = Press("G");
  msg = RunTask(load);
  ASSERT_TRUE(msg.has_value());
  viewer_->Update(*msg);
  EXPECT_EQ(TopTable()->table().rows().back(), term::Row{R"({"id":"c"})"});
}

}  // namespace
}  // namespace kiv::cli::explore
