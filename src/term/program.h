// A small full-screen program loop: a model is initialised, updated with one message at a
// time (key presses, window sizes, results of its own background commands) and drawn from its
// View after every change. Update and View run on the loop's thread only; commands that would
// block (fetching more data) run on threads of their own and come back as messages.
#ifndef KIV_TERM_PROGRAM_H_
#define KIV_TERM_PROGRAM_H_

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"

namespace term {

struct KeyMsg {
  std::string key;  // as keys.h names it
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

// Runs `model` on the terminal until a quit command: drawn on standard output in the normal
// screen; keys read from standard input, or from the controlling terminal when standard input
// is no terminal (data was piped in). The first message is the window's size. The terminal is
// restored on every way out, and the last frame stays on screen with the cursor below it.
// Commands still running when it returns are left to finish on their own.
base::Status RunProgram(Model& model);

}  // namespace term

#endif  // KIV_TERM_PROGRAM_H_
