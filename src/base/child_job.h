// A program this process starts in a process group of its own, so that the whole of it can be
// ended at once, that still takes part in this process's job on the controlling terminal as
// a child in the same group would:
//  - the terminal's foreground is the program's group whenever it would be this process's: at
//    the start when this process holds it, and again whenever this process is brought back to
//    the foreground while the program waits for the terminal;
//  - a stop of the program (Ctrl-Z, the terminal used from the background) is passed on to
//    this process's group, so that the shell sees its job stop, and the program is continued
//    when the job is;
//  - an interrupt that ends the program while its group holds the terminal, one typed there,
//    is passed on to this process's group;
//  - when the program is done the foreground comes back to this process's group, but only from
//    the program's group, never from the shell.
// Only the group's leader is watched (no process may wait for its grandchildren): a program
// whose leader waits for a child stopped on the terminal is not seen to stop.
// None of it happens where this process has no controlling terminal. The program is watched by
// polling, as no handler of SIGCHLD may be installed in a library caller's process.
#ifndef KIV_BASE_CHILD_JOB_H_
#define KIV_BASE_CHILD_JOB_H_

#include <spawn.h>
#include <sys/types.h>

namespace kiv::base {

class ChildJob {
 public:
  // How the program ended: by an exit status, or by a signal (`signal` not 0).
  struct End {
    int exit_status = 0;
    int signal = 0;
    bool interrupted = false;  // by an interrupt passed on to this process's group
  };

  // Opens this process's controlling terminal, when it has one.
  ChildJob();
  ~ChildJob();
  ChildJob(const ChildJob&) = delete;
  ChildJob& operator=(const ChildJob&) = delete;

  // Makes the child started with `attr` the leader of a new process group. Keeps the flags
  // already set.
  static void NewGroupInChild(posix_spawnattr_t* attr);

  // The program has started as `pid`, the leader of its group made by NewGroupInChild.
  void Started(pid_t pid);

  // Blocks until `fd` (the program's output) can be read, has ended or has failed, watching
  // the program meanwhile.
  void WaitReadable(int fd);

  // Ends every process of the program's group.
  void Kill();

  // Waits for the program to end, watching it meanwhile, and reaps it. A program not reaped
  // when the job is dropped (an exception on the way) is ended and reaped then.
  End Reap();

 private:
  // Passes on a stop of the program reported since the last look, or continues the program
  // stopped at the last one once this process's job goes on.
  void Watch();

  int terminal_ = -1;
  pid_t group_ = -1;
  bool held_ = false;  // stopped with its stop passed on, not continued yet
};

}  // namespace kiv::base

#endif  // KIV_BASE_CHILD_JOB_H_
