"""A view on a terminal that stops reading its output (a stalled connection, a paused pane): a
signal still ends kiv within a few seconds, its settings given back, though what it writes can
no longer reach the screen."""

import os
import select
import signal
import time
import unittest

import harness
from test_models import page

MANY = [{"id": "m%03d" % i, "type": "model"} for i in range(300)]


def fill(tty):
    """Fills the terminal's output, as a view's frames would once nobody reads them: full once it
    has taken nothing for a moment, since the terminal moves what it holds between its buffers
    on its own for a while after a write."""
    fd = os.open(tty, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        while True:
            try:
                while True:
                    os.write(fd, b"x" * 4096)
            except BlockingIOError:
                pass
            if not select.select([], [fd], [], 0.2)[1]:
                return
    finally:
        os.close(fd)


class StalledTerminalTest(harness.KivTest):
    def test_a_signal_ends_a_view_whose_terminal_reads_no_more(self):
        for signo in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=signo.name):
                self.mock.reply("GET", "/v1/models", body=page(MANY))
                screen = harness.TmuxScreen(self, "models", "list", "--format", "explore",
                                            env={"TERM": "xterm"})
                screen.wait_for("m005")
                pid = screen.pid()
                tty = screen._tmux("display", "-p", "#{pane_tty}").strip()
                server = int(screen._tmux("display", "-p", "#{pid}").strip())
                # The terminal stops reading: its server stops, the output fills, and a redraw
                # (the window changed) blocks in its write.
                os.kill(server, signal.SIGSTOP)
                try:
                    fill(tty)
                    os.kill(pid, signal.SIGWINCH)
                    os.kill(pid, signo)
                    deadline = time.monotonic() + 10
                    while harness.process_alive(pid) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertFalse(harness.process_alive(pid), "kiv still runs")
                finally:
                    os.kill(server, signal.SIGCONT)
                self.assertEqual(screen.wait_exit(), 128 + signo)
                self.assertEqual(screen.stty_after, screen.stty_before)
                screen.close()


if __name__ == "__main__":
    unittest.main()
