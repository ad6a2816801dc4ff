#include "term/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <kiv/base/fd.h>
#include <kiv/base/thread_start.h>

#include "term/keys.h"
#include "term/raw_mode.h"
#include "term/renderer.h"
#include "term/terminal.h"

namespace kiv::term {
namespace {

// How long a lone ESC waits for the rest of a sequence before it counts as the esc key.
constexpr int kEscapeWaitMillis = 25;

base::Error SystemError(std::string_view what, int error_number) {
  return base::Error(std::string(what) + ": " + std::strerror(error_number));
}

// Where background commands leave their messages. Their threads hold it too and may outlive
// the loop: after Close they post into nothing, and the pipe closes with the last holder.
class Inbox {
 public:
  static base::Result<std::shared_ptr<Inbox>> Create() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(SystemError("pipe", errno));
    return std::shared_ptr<Inbox>(new Inbox(fds[0], fds[1]));
  }
  ~Inbox() {
    close(read_fd_);
    close(write_fd_);
  }

  void Post(Msg msg) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(msg));
    Wake();
  }
  // Safe in a signal handler: one write to a pipe that never blocks.
  void Wake() {
    char c = 0;
    ssize_t ignored = write(write_fd_, &c, 1);
    (void)ignored;
  }
  std::vector<Msg> Take() {
    char drain[64];
    while (read(read_fd_, drain, sizeof(drain)) > 0) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Msg> out;
    out.swap(queue_);
    return out;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    queue_.clear();
  }
  int read_fd() const { return read_fd_; }

 private:
  Inbox(int read_fd, int write_fd) : read_fd_(read_fd), write_fd_(write_fd) {}
  std::mutex mu_;
  std::vector<Msg> queue_;
  bool closed_ = false;
  int read_fd_;
  int write_fd_;
};

// SIGWINCH wakes the loop, which then asks for the new size.
std::atomic<bool> g_resized{false};
std::atomic<Inbox*> g_winch_inbox{nullptr};

void OnWindowChange(int) {
  g_resized.store(true);
  if (Inbox* inbox = g_winch_inbox.load()) inbox->Wake();
}

class WindowChangeWatch {
 public:
  explicit WindowChangeWatch(Inbox* inbox) {
    g_winch_inbox.store(inbox);
    struct sigaction action {};
    action.sa_handler = OnWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, &previous_);
  }
  ~WindowChangeWatch() {
    sigaction(SIGWINCH, &previous_, nullptr);
    g_winch_inbox.store(nullptr);
  }

 private:
  struct sigaction previous_ {};
};

// The keyboard: standard input when it is a terminal, else the controlling terminal.
class Input {
 public:
  static base::Result<Input> Open() {
    if (IsTerminal(STDIN_FILENO)) return Input(STDIN_FILENO, false);
    int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(SystemError("open /dev/tty", errno));
    return Input(fd, true);
  }
  Input(Input&& o) noexcept : fd_(o.fd_), owned_(std::exchange(o.owned_, false)) {}
  ~Input() {
    if (owned_) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  Input(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
  bool owned_;
};

base::Status WriteAll(int fd, std::string_view bytes) {
  if (int code = base::WriteAllOrErrno(fd, bytes); code != 0) {
    return std::unexpected(SystemError("writing to the terminal", code));
  }
  return {};
}

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kEnterAltScreen = "\x1b[?1049h\x1b[H";
constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
// Presses, releases and motion with a button held, reported in the extended form.
constexpr std::string_view kMouseOn = "\x1b[?1002h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1002l";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

class Loop {
 public:
  Loop(Model& model, const ProgramOptions& options, std::shared_ptr<Inbox> inbox,
       std::shared_ptr<std::atomic<bool>> stopped, int input_fd, int output_fd)
      : model_(model),
        options_(options),
        inbox_(std::move(inbox)),
        stopped_(std::move(stopped)),
        input_fd_(input_fd),
        output_fd_(output_fd),
        decoder_(options.bracketed_paste) {}

  base::Status Run() {
    if (Ticking()) next_tick_ = SteadyClock::now() + options_.tick_interval;
    if (std::optional<WindowSize> size = WindowSizeNow()) {
      renderer_.SetSize(size->columns, size->rows);
      Handle(WindowSizeMsg{size->columns, size->rows});
    }
    Apply(model_.Init());
    while (!Ending()) {
      Write(renderer_.Frame(model_.View()));
      if (!status_) break;
      Wait();
    }
    if (status_) Write(renderer_.Frame(model_.View()));
    // On the alternate screen the frame goes with the screen; nothing needs to stay below it.
    if (!options_.alt_screen) Write(renderer_.Finish());
    return status_;
  }

 private:
  bool Ticking() const { return options_.tick && options_.tick_interval.count() > 0; }
  // A quit, a stop from outside or a failure ends the loop.
  bool Ending() {
    if (stopped_->load()) quit_ = true;
    return quit_ || !status_;
  }

  std::optional<WindowSize> WindowSizeNow() const {
    std::optional<WindowSize> size = Size(output_fd_);
    return size ? size : Size(input_fd_);
  }

  void Write(std::string_view bytes) {
    if (bytes.empty() || !status_) return;
    status_ = WriteAll(output_fd_, bytes);
  }

  void Handle(const Msg& msg) { Apply(model_.Update(msg)); }

  void Apply(Cmd cmd) {
    switch (cmd.kind()) {
      case Cmd::Kind::kNone:
        return;
      case Cmd::Kind::kQuit:
        quit_ = true;
        return;
      case Cmd::Kind::kPrintLine:
        Write(renderer_.PrintAbove(cmd.line()));
        return;
      case Cmd::Kind::kTask: {
        // Detached on purpose: a task may wait on the network for as long as it likes, and
        // the program must still end the moment the user quits. The task owns what it uses.
        base::Result<std::thread> started = base::StartThread([inbox = inbox_, task = cmd.task()] {
          if (std::optional<Msg> msg = task()) inbox->Post(std::move(*msg));
        });
        // A model whose command cannot run would wait for its message for ever.
        if (!started) {
          status_ = std::unexpected(started.error());
          return;
        }
        started->detach();
        return;
      }
    }
  }

  // Milliseconds until the next thing the loop must do on its own (-1: none): give up waiting
  // for the rest of an escape sequence, or tick.
  int TimeoutMillis() const {
    std::optional<SteadyClock::time_point> due;
    if (decoder_.HasPending()) due = escape_due_;
    if (Ticking() && (!due || next_tick_ < *due)) due = next_tick_;
    if (!due) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - SteadyClock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
  }

  // Waits for input, a window change, a command's message, a stop or a tick, and handles what
  // came.
  void Wait() {
    pollfd fds[2] = {{input_fd_, POLLIN, 0}, {inbox_->read_fd(), POLLIN, 0}};
    int ready = poll(fds, 2, TimeoutMillis());
    if (ready < 0) {
      if (errno != EINTR) status_ = std::unexpected(SystemError("waiting for input", errno));
      return;
    }
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) ReadInput();
    if (Ending()) return;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      if (g_resized.exchange(false)) {
        if (std::optional<WindowSize> size = WindowSizeNow()) {
          renderer_.SetSize(size->columns, size->rows);
          Handle(WindowSizeMsg{size->columns, size->rows});
        }
      }
      for (Msg& msg : inbox_->Take()) {
        if (Ending()) return;
        Handle(msg);
      }
    }
    SteadyClock::time_point now = SteadyClock::now();
    if (!Ending() && decoder_.HasPending() && now >= escape_due_) DeliverKeys(true);
    if (!Ending() && Ticking() && now >= next_tick_) {
      next_tick_ += options_.tick_interval;
      // A loop held up for longer than a tick does not make up for the ticks it missed.
      if (next_tick_ <= now) next_tick_ = now + options_.tick_interval;
      Handle(options_.tick());
    }
  }

  void ReadInput() {
    char buffer[4096];
    ssize_t n = read(input_fd_, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        status_ = std::unexpected(SystemError("reading the terminal", errno));
      }
      return;
    }
    if (n == 0) {
      status_ = base::Fail("reading the terminal: end of input");
      return;
    }
    decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    DeliverKeys(false);
    if (decoder_.HasPending()) {
      escape_due_ = SteadyClock::now() + std::chrono::milliseconds(kEscapeWaitMillis);
    }
  }

  void DeliverKeys(bool flush) {
    while (!Ending()) {
      std::optional<std::string> key = decoder_.Next(flush);
      if (!key) return;
      if (*key == "wheelup" || *key == "wheeldown") {
        if (options_.wheel) Handle(options_.wheel(*key == "wheelup"));
        continue;
      }
      if (*key == "paste") {
        Handle(KeyMsg{std::move(*key), decoder_.TakePaste()});
        continue;
      }
      Handle(KeyMsg{std::move(*key)});
    }
  }

  Model& model_;
  const ProgramOptions& options_;
  std::shared_ptr<Inbox> inbox_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  int input_fd_;
  int output_fd_;
  InlineRenderer renderer_;
  KeyDecoder decoder_;
  SteadyClock::time_point escape_due_{};
  SteadyClock::time_point next_tick_{};
  bool quit_ = false;
  base::Status status_;
};

}  // namespace

base::Status RunProgramOn(Model& model, const ProgramOptions& options, int input_fd,
                          int output_fd) {
  base::Result<std::shared_ptr<Inbox>> inbox = Inbox::Create();
  if (!inbox) return std::unexpected(inbox.error());
  std::string enter;
  std::string leave;
  if (options.alt_screen) enter += kEnterAltScreen;
  if (options.wheel) {
    enter += kMouseOn;
    leave += kMouseOff;
  }
  if (options.bracketed_paste) {
    enter += kPasteOn;
    leave += kPasteOff;
  }
  if (options.alt_screen) leave += kLeaveAltScreen;
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  base::Status status;
  {
    base::Result<std::unique_ptr<RawMode>> raw = RawMode::Enter(input_fd, output_fd, enter, leave);
    if (!raw) return std::unexpected(raw.error());
    WindowChangeWatch watch(inbox->get());
    // Unregistered before the terminal is restored, so a late stop wakes nothing.
    std::shared_ptr<void> on_stop = options.stop.OnDone([stopped, inbox = *inbox] {
      stopped->store(true);
      inbox->Wake();
    });
    status = Loop(model, options, *inbox, stopped, input_fd, output_fd).Run();
  }
  (*inbox)->Close();
  return status;
}

base::Status RunProgram(Model& model, const ProgramOptions& options) {
  KIV_ASSIGN_OR_RETURN(Input input, Input::Open());
  return RunProgramOn(model, options, input.fd(), STDOUT_FILENO);
}

}  // namespace kiv::term
