"""A stand-in for an interactive shell with job control, for black-box tests on a
pseudo-terminal. It leads a new session on the terminal that is its standard input, starts one
program as a job in a process group of its own, in the foreground or in the background, and
does what `fg` and `bg` do when told to:

    python3 job_shell.py COMMANDS_FD EVENTS_FD fg|bg PROGRAM ARG...

Commands, one a line on COMMANDS_FD: "fg" hands the job the terminal and continues it, "bg"
only continues it; the end of COMMANDS_FD ends the stand-in (after the job has ended, so that
what the job left behind can be looked at first). Events, one a line on EVENTS_FD: "started
PID" (the job's process, the leader of its group); "stopped SIGNAL" each time the job stops,
after which the stand-in takes the terminal back as a shell does; and at the job's end "exited
STATUS HOLDER" or "killed SIGNAL HOLDER", HOLDER naming who held the terminal's foreground at
that moment: "job", "shell" or "other".
"""

import fcntl
import os
import select
import signal
import sys
import termios

# What an interactive shell ignores for itself and gives back to its jobs.
SHELL_IGNORES = (signal.SIGINT, signal.SIGQUIT, signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)


def start(program, args, foreground):
    pid = os.fork()
    if pid == 0:
        try:
            os.setpgid(0, 0)
            if foreground:
                os.tcsetpgrp(0, os.getpid())
            for signo in SHELL_IGNORES:
                signal.signal(signo, signal.SIG_DFL)
            os.execv(program, [program, *args])
        finally:
            os._exit(127)
    # Both sides set the group, as shells do, so that it is in place whichever runs first.
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass
    if foreground:
        os.tcsetpgrp(0, pid)
    return pid


def main():
    commands, events = int(sys.argv[1]), int(sys.argv[2])
    foreground = sys.argv[3] == "fg"
    os.setsid()
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    for signo in SHELL_IGNORES:
        signal.signal(signo, signal.SIG_IGN)
    shell = os.getpgrp()

    def emit(line):
        os.write(events, (line + "\n").encode())

    job = start(sys.argv[4], sys.argv[5:], foreground)
    emit("started %d" % job)
    pending = b""
    while True:
        if select.select([commands], [], [], 0.02)[0]:
            chunk = os.read(commands, 256)
            if not chunk:
                os.killpg(job, signal.SIGKILL)
                return
            pending += chunk
            while b"\n" in pending:
                command, pending = pending.split(b"\n", 1)
                if command == b"fg":
                    os.tcsetpgrp(0, job)
                os.killpg(job, signal.SIGCONT)
        pid, status = os.waitpid(job, os.WUNTRACED | os.WNOHANG)
        if pid == 0:
            continue
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(0, shell)
            emit("stopped %d" % os.WSTOPSIG(status))
            continue
        holder = os.tcgetpgrp(0)
        holder = "job" if holder == job else "shell" if holder == shell else "other"
        if os.WIFEXITED(status):
            emit("exited %d %s" % (os.WEXITSTATUS(status), holder))
        else:
            emit("killed %d %s" % (os.WTERMSIG(status), holder))
        break
    # Stays the session's leader until told to go: its end would hang up the terminal and
    # end what the job left on it.
    while os.read(commands, 256):
        pass


if __name__ == "__main__":
    main()
