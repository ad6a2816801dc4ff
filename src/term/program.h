// A small full-screen program loop: a model is initialised, updated with one message at a
// time (key presses, window sizes, results of its own background commands) and drawn from its
// View after every change. Update and View run on the loop's thread only; commands that would
// block (fetching more data) run on threads of their own and come back as messages.
#ifndef KIV_TERM_PROGRAM_H_
#define KIV_TERM_PROGRAM_H_

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::term {

struct KeyMsg {
  std::string key;        // as keys.h names it
  std::string text = {};  // with the key "paste": what was pasted, as the terminal sent it
};

struct WindowSizeMsg {
  int columns = 0;
  int rows = 0;
};

// A message is a key, a new window size, or whatever a model's own command returned.
using Msg = std::variant<KeyMsg, WindowSizeMsg, std::any>;

class Cmd {
 public:
  enum class Kind { kNone, kQuit, kPrintLine, kTask };
  using Task = std::function<std::optional<Msg>()>;

  Cmd() = default;  // no command
  static Cmd Quit() { return Cmd(Kind::kQuit); }
  // Prints `line` above the program's view.
  static Cmd PrintLine(std::string line) {
    Cmd c(Kind::kPrintLine);
    c.line_ = std::move(line);
    return c;
  }
  // Runs `task` on a thread of its own; the message it returns, if any, goes to Update.
  static Cmd Run(Task task) {
    Cmd c(Kind::kTask);
    c.task_ = std::move(task);
    return c;
  }

  Kind kind() const { return kind_; }
  bool empty() const { return kind_ == Kind::kNone; }
  const std::string& line() const { return line_; }
  const Task& task() const { return task_; }

 private:
  explicit Cmd(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::kNone;
  std::string line_;
  Task task_;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};

struct ProgramOptions {
  // Draw on the alternate screen, so the user's screen and scrollback come back unchanged when
  // the program ends. Otherwise the view is drawn below the shell's last line and its last frame
  // stays on screen with the cursor below it.
  bool alt_screen = false;
  // When set, mouse reporting is on and every notch of the wheel goes to the model as the
  // message this makes of it (true for up); other mouse events are dropped.
  std::function<Msg(bool up)> wheel;
  // When set, the terminal is asked to bracket pasted text, and each paste goes to the model as
  // one KeyMsg "paste" carrying the text, so that a pasted line break is no "enter" press.
  bool bracketed_paste = false;
  // The program ends as on a quit command once this context ends; that is no error.
  base::Context stop;
  // When set with a positive interval, the model gets tick() every tick_interval.
  std::chrono::nanoseconds tick_interval{0};
  std::function<Msg()> tick;
};

// Runs `model` on the terminal until a quit command: drawn on standard output; keys read from
// standard input, or from the controlling terminal when standard input is no terminal (data was
// piped in). The first message is the window's size. Raw mode, the alternate screen and mouse
// reporting are undone on every way out, a fatal signal included. Commands still running when
// it returns are left to finish on their own. A command whose thread cannot start ends the
// program with base::kThreadStartFailed.
base::Status RunProgram(Model& model, const ProgramOptions& options = {});

// The same on the terminal behind the given descriptors (tests use a pseudo-terminal).
base::Status RunProgramOn(Model& model, const ProgramOptions& options, int input_fd, int output_fd);

}  // namespace kiv::term

#endif  // KIV_TERM_PROGRAM_H_
