/*
 * Runs whole programs on a pseudo-terminal and checks three things: the messages the model got,
 * the bytes that reached the terminal, and the terminal's modes afterwards. Start runs the program
 * on a second thread while the test types and reads at the controller; Finish joins that thread
 * and collects the remaining output. The result and the model's log belong to the running program
 * until then, so tests look at them only after Finish.
 */
#include "term/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <any>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <kiv/base/thread_start.h>

#include "../base/fail_thread_starts.h"

namespace kiv::term {
namespace {

// Travels inside the std::any alternative of Msg, where its type alone tells it from a Tick.
struct Wheel {
  bool up = false;
};
struct Tick {};

// Writes down every message it gets and quits once `quit_after` says so.
class Recorder : public Model {
 public:
  // Called after the current message has been logged, so a test can look at the newest entry or
  // count them all. The default never quits, which leaves the ending to something other than the
  // model.
  std::function<bool(const std::vector<std::string>&)> quit_after = [](auto&) { return false; };
  Cmd init;
  std::vector<std::string> log;

  Cmd Init() override { return init; }
  // The pointer form of any_cast gives null on another type, so the chain can try one payload
  // after the other. std::get throws unless the message holds a std::any, so keys and sizes must
  // be ruled out first.
  Cmd Update(const Msg& msg) override {
    if (const auto* key = std::get_if<KeyMsg>(&msg)) {
      log.push_back("key " + key->key);
    } else if (const auto* size = std::get_if<WindowSizeMsg>(&msg)) {
      log.push_back("size " + std::to_string(size->columns) + "x" + std::to_string(size->rows));
    } else if (const auto* wheel = std::any_cast<Wheel>(&std::get<std::any>(msg))) {
      log.push_back(wheel->up ? "wheel up" : "wheel down");
    } else if (std::any_cast<Tick>(&std::get<std::any>(msg)) != nullptr) {
      log.push_back("tick");
    }
    return quit_after(log) ? Cmd::Quit() : Cmd();
  }
  std::string View() const override { return "view"; }
};

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";
// Switches to the alternate screen, then moves the cursor to its top left corner.
constexpr char kAltOn[] = "\x1b[?1049h\x1b[H";
constexpr char kAltOff[] = "\x1b[?1049l";
// Mode 1002 turns on mouse reports and 1006 selects their form with decimal numbers, the one typed
// in the test below. kMouseOff undoes the two in reverse order.
constexpr char kMouseOn[] = "\x1b[?1002h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1002l";

// The program runs on the far end of a pseudo-terminal of 80 by 24; the test types into the
// near end and reads what the program drew.
class ProgramTest : public ::testing::Test {
 protected:
  // The size set here is what the models log as "size 80x24". The modes are saved before a program
  // can change them, for Restored to compare with.
  void SetUp() override {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(openpty(&controller_, &terminal_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(terminal_, &before_), 0);
  }
  // The join comes before the closes, so that the program never works on a closed descriptor. It
  // covers a test that returned early from a failed ASSERT.
  void TearDown() override {
    if (runner_.joinable()) runner_.join();
    close(controller_);
    close(terminal_);
  }

  // The thread uses the options and the model by reference. The options are therefore moved into
  // the fixture, which outlives this call; the model must live until Finish has joined the thread.
  void Start(Model& model, ProgramOptions options) {
    options_ = std::move(options);
    runner_ = std::thread(
        [this, &model] { result_ = RunProgramOn(model, options_, terminal_, terminal_); });
  }
  // Reads what the program wrote until `marker` has appeared in it.
  void ReadUntil(std::string_view marker) {
    char buf[512];
    // Searches all output so far, as a marker may be split between two reads. The read blocks, so
    // a marker that never comes holds up the test for as long as the program's side stays open.
    while (output_.find(marker) == std::string::npos) {
      ssize_t n = read(controller_, buf, sizeof(buf));
      ASSERT_GT(n, 0);
      output_.append(buf, static_cast<size_t>(n));
    }
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(controller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits for the program to end and takes the rest of its output.
  void Finish() {
    if (runner_.joinable()) runner_.join();
    // The test itself still holds the far end open, so no end of file would come; without
    // O_NONBLOCK the last read would wait forever.
    fcntl(controller_, F_SETFL, O_NONBLOCK);
    char buf[512];
    ssize_t n;
    while ((n = read(controller_, buf, sizeof(buf))) > 0) output_.append(buf, n);
  }
  bool Restored() const {
    termios t{};
    tcgetattr(terminal_, &t);
    return t.c_lflag == before_.c_lflag && t.c_iflag == before_.c_iflag &&
           t.c_oflag == before_.c_oflag;
  }

  int controller_ = -1;
  int terminal_ = -1;
  termios before_{};
  ProgramOptions options_;
  std::thread runner_;
  base::Status result_;
  std::string output_;
};

TEST_F(ProgramTest, AlternateScreenAndWheelNotchesUntilQuit) {
  Recorder model;
  model.quit_after = [](auto& log) { return log.back() == "key q"; };
  ProgramOptions options;
  options.alt_screen = true;
  options.wheel = [](bool up) { return Msg(std::any(Wheel{up})); };
  Start(model, std::move(options));
  // kMouseOn is the last part of the opening sequence checked below. Bytes typed before the
  // terminal's modes are switched could be echoed and held back until a newline.
  ReadUntil(kMouseOn);
  // A notch up, a notch down, a press, x, the release, q. The press and the release leave no trace
  // in the log, and the notches arrive as the messages made by `options.wheel`, not as keys.
  Type("\x1b[<64;2;2M\x1b[<65;2;2M\x1b[<0;1;1Mx\x1b[<0;1;1mq");
  Finish();

  ASSERT_TRUE(result_.has_value()) << result_.error().message();
  EXPECT_EQ(model.log,
            (std::vector<std::string>{"size 80x24", "wheel up", "wheel down", "key x", "key q"}));
  // With position 0, rfind matches only at the very start, which makes this a prefix test.
  EXPECT_EQ(output_.rfind(std::string(kHideCursor) + kAltOn + kMouseOn, 0), 0u) << output_;
  std::string tail = std::string(kMouseOff) + kAltOff + kShowCursor;
  ASSERT_GE(output_.size(), tail.size());
  EXPECT_EQ(output_.substr(output_.size() - tail.size()), tail) << output_;
  EXPECT_TRUE(Restored());
}

TEST_F(ProgramTest, TicksComeUntilTheModelQuits) {
  Recorder model;
  // The size message counts as the first entry, so three ticks follow it.
  model.quit_after = [](auto& log) { return log.size() == 4; };
  ProgramOptions options;
  options.tick_interval = std::chrono::milliseconds(1);
  options.tick = [] { return Msg(std::any(Tick{})); };
  Start(model, std::move(options));
  Finish();

  ASSERT_TRUE(result_.has_value()) << result_.error().message();
  EXPECT_EQ(model.log, (std::vector<std::string>{"size 80x24", "tick", "tick", "tick"}));
  // Neither the alternate screen nor the mouse was asked for.
  EXPECT_EQ(output_.find("\x1b[?1049"), std::string::npos);
  EXPECT_EQ(output_.find("\x1b[?1002"), std::string::npos);
  EXPECT_TRUE(Restored());
}

TEST_F(ProgramTest, AStopFromOutsideEndsTheProgramWithoutError) {
  base::Context::WithCancelResult stop = base::Context::Background().WithCancel();
  Recorder model;
  // The cancel comes from another thread while the loop waits.
  model.init = Cmd::Run([cancel = stop.cancel]() -> std::optional<Msg> {
    cancel();
    return std::nullopt;
  });
  ProgramOptions options;
  options.alt_screen = true;
  options.wheel = [](bool up) { return Msg(std::any(Wheel{up})); };
  options.stop = stop.context;
  Start(model, std::move(options));
  Finish();

  ASSERT_TRUE(result_.has_value()) << result_.error().message();
  EXPECT_EQ(model.log, (std::vector<std::string>{"size 80x24"}));
  std::string tail = std::string(kMouseOff) + kAltOff + kShowCursor;
  ASSERT_GE(output_.size(), tail.size());
  EXPECT_EQ(output_.substr(output_.size() - tail.size()), tail) << output_;
  EXPECT_TRUE(Restored());
}

TEST_F(ProgramTest, ACommandWhoseThreadCannotStartEndsTheProgramWithTheTerminalRestored) {
  Recorder model;
  bool ran = false;
  model.init = Cmd::Run([&ran]() -> std::optional<Msg> {
    ran = true;
    return std::nullopt;
  });
  ProgramOptions options;
  options.alt_screen = true;
  options.wheel = [](bool up) { return Msg(std::any(Wheel{up})); };
  {
    // On this thread: the program ends by itself, with no key to wait for.
    kiv::testing::FailThreadStarts refused;
    // Nobody reads the controller during this call, so all the output has to fit into the
    // terminal's buffer; the short view keeps it small.
    result_ = RunProgramOn(model, options, terminal_, terminal_);
    EXPECT_EQ(refused.refused(), 1);
  }
  // No runner was started here, so this only collects the output.
  Finish();

  ASSERT_FALSE(result_.has_value());
  EXPECT_EQ(result_.error().message(), base::kThreadStartFailed);
  // The command must not have been run on the loop's own thread instead.
  EXPECT_FALSE(ran);
  std::string tail = std::string(kMouseOff) + kAltOff + kShowCursor;
  ASSERT_GE(output_.size(), tail.size());
  EXPECT_EQ(output_.substr(output_.size() - tail.size()), tail) << output_;
  EXPECT_TRUE(Restored());
}

}  // namespace
}  // namespace kiv::term
