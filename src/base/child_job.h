// A program this process starts in a process group of its own, so that the whole of it can be
// ended at once, that still takes part in this process's job on the controlling terminal as
// a child in the same group would:
//  - the terminal stays where it is until the program asks for it: a program that never uses
//    the terminal runs in the background of this process's job, which keeps the foreground for
//    every other process of the job (a pager kiv's output goes to);
//  - a program that reads the terminal or changes its modes from there stops for it, and is
//    handed the foreground and continued when this process's group holds it; one program of
//    this process at a time: another that stops for the terminal meanwhile waits, stopped,
//    until the first one is done, and is handed it then;
//  - any other stop of the program (Ctrl-Z, the terminal wanted while the job is in the
//    background) is passed on to this process's group, so that the shell sees its job stop,
//    and the program is continued when the job is, and handed the terminal again if it had it;
//  - a program that wants the terminal where this run cannot have it (a group that its stop
//    does not stop, as an orphaned one, or one that ignores the signal) is ended, and the end
//    says so, as a read there would have failed;
//  - an interrupt that ends the program while its group holds the terminal, one typed there,
//    is passed on to this process's group; a signal that ends this process through the signal
//    clean-up (signal_cleanup.h) is passed on to the program's group;
//  - when the program is done the foreground comes back to this process's group, but only from
//    the program's group, never from the shell.
// Only the group's leader is watched (no process may wait for its grandchildren): a program
// whose leader waits for a child stopped on the terminal is not seen to stop.
// A program started under a context that can end (a caller's deadline or cancel) is ended,
// its whole group, when that context ends before the program is reaped.
// None of the terminal's part happens where this process has no controlling terminal. The
// program is watched by polling, as no handler of SIGCHLD may be installed in a library
// caller's process; a program that asks for the terminal gets it at the next look.
//
// A process that ignores SIGCHLD or reaps every child itself takes the exit status away: the
// program is then taken as having exited with status 0, whatever it did.
#ifndef KIV_BASE_CHILD_JOB_H_
#define KIV_BASE_CHILD_JOB_H_

#include <spawn.h>
#include <sys/types.h>

#include <memory>

#include <kiv/base/context.h>
#include <kiv/base/signal_cleanup.h>

namespace kiv::base {

class ChildJob {
 public:
  // How the program ended: by an exit status, or by a signal (`signal` not 0).
  struct End {
    int exit_status = 0;
    int signal = 0;
    bool interrupted = false;  // by an interrupt passed on to this process's group
    bool no_terminal = false;  // ended for wanting the terminal, which this run cannot have
  };

  // Opens this process's controlling terminal, when it has one.
  ChildJob();
  ~ChildJob();
  ChildJob(const ChildJob&) = delete;
  ChildJob& operator=(const ChildJob&) = delete;

  // Makes the child started with `attr` the leader of a new process group. Keeps the flags
  // already set.
  static void NewGroupInChild(posix_spawnattr_t* attr);

  // The program has started as `pid`, the leader of its group made by NewGroupInChild. When
  // `ctx` ends before the program is reaped, every process of its group is ended then.
  void Started(pid_t pid, const Context& ctx = Context::Background());

  // Blocks until `fd` (the program's output) can be read, has ended or has failed, watching
  // the program meanwhile; false, at once, once the context given to Started has ended.
  bool WaitReadable(int fd);

  // Ends every process of the program's group; nothing before Started.
  void Kill();

  // Waits for the program to end, watching it meanwhile, and reaps it. A program not reaped
  // when the job is dropped (an exception on the way) is ended and reaped then.
  End Reap();

 private:
  enum class Turn { kHanded, kWaiting, kElsewhere };

  // Passes on a stop of the program reported since the last look, or continues the program
  // stopped at the last one once this process's job goes on.
  void Watch();
  void Stopped(int stop);
  void Resume();
  // Hands the program the terminal and continues it when it is this process's to give and no
  // other program of this process holds it.
  Turn AskForTerminal();
  // Whether this program was the last one of this process handed the terminal.
  bool HoldsTerminal() const;

  int terminal_ = -1;
  pid_t group_ = -1;
  EndGroupOnSignal end_on_signal_;
  // While the program runs: ends its group when the context of Started ends, and makes
  // `ended_` readable then, which wakes WaitReadable.
  std::shared_ptr<void> end_on_done_;
  int ended_[2] = {-1, -1};
  bool held_ = false;            // stopped with its stop passed on, not continued yet
  bool wants_terminal_ = false;  // that stop was for the terminal
  int waiting_for_turn_ = 0;     // stopped for the terminal (by this signal) that another holds
  int unheeded_stops_ = 0;       // for the terminal, passed on, the foreground not seen since
  bool no_terminal_ = false;
};

}  // namespace kiv::base

#endif  // KIV_BASE_CHILD_JOB_H_
