"""The terminal view of `connect` under address-space caps, with and without trace export: memory
or threads run out before the view, while it loads or while it shows, on the main thread or on a
connection's, and every run ends with the terminal given back (main screen, mouse reporting off,
the settings it had, echo and line editing among them) and either as the user quit it or as a
named refusal, never in an abort."""

import os
import sys
import termios
import time
import unittest

import harness
from test_bounds import MIB, SANITIZED
from test_connect import AT, EVENTS_PATH, LIVE_SESSION, SESSION_PATH

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "telemetry"))

from collector import closed_endpoint  # noqa: E402

HISTORY = [{"id": "u1", "type": "user.message", "processed_at": AT % 1,
            "content": [{"type": "text", "text": "hello from the history"}]}]

# From caps where the transfer library cannot load, through those where a thread of the view
# or of its connection cannot start, to caps the view fits in; export takes more of each.
CAPS = [(False, cap) for cap in range(32, 84, 4)] + [(True, cap) for cap in range(48, 104, 8)]


def echo_and_lines(settings):
    """Whether `stty -g` settings have echo and line editing on: its fourth field is the local
    modes, in hexadecimal."""
    local = int(settings.split(":")[3], 16)
    return local & (termios.ECHO | termios.ICANON) == termios.ECHO | termios.ICANON


def named_refusal(line):
    return (line.endswith("could not start a thread") or "out of memory" in line
            or "failed to map segment" in line)


@unittest.skipIf(SANITIZED, "a sanitized kiv runs without the address-space cap")
class ConnectLimitsTest(harness.KivTest):
    def run_capped(self, cap, export):
        self.mock.reset()
        self.mock.reply("GET", SESSION_PATH, body=LIVE_SESSION)
        self.mock.reply("GET", EVENTS_PATH, body={"data": HISTORY, "next_page": None})
        self.mock.reply("GET", EVENTS_PATH + "/stream", events=[], linger=60)
        env = {"TERM": "xterm-256color"}
        if export:
            env["OTEL_EXPORTER_OTLP_ENDPOINT"] = closed_endpoint()
        screen = harness.TmuxScreen(self, "--as=%d" % cap, "--", harness.KIV, "beta:sessions",
                                    "connect", "sesn_1", env=env, program="prlimit")
        # The view, a connection it shows as lost for good, or an end without either.
        status_file = os.path.join(screen.dir, "status")
        deadline = time.time() + 10
        while not os.path.exists(status_file) and time.time() < deadline:
            text = screen.text()
            if "hello from the history" in text or "Disconnected" in text:
                break
            time.sleep(0.05)
        if not os.path.exists(status_file):
            screen.keys("C-c")
        status = screen.wait_exit()
        return screen, status

    def test_every_run_gives_the_terminal_back_and_ends_as_quit_or_as_a_named_refusal(self):
        for export, cap in CAPS:
            with self.subTest(export=export, cap=cap):
                screen, status = self.run_capped(cap * MIB, export)
                modes = screen._tmux("display", "-p", "#{alternate_on} #{mouse_any_flag}")
                self.assertEqual(modes.strip(), "0 0")
                self.assertEqual(screen.stty_after, screen.stty_before)
                self.assertTrue(echo_and_lines(screen.stty_after), screen.stty_after)
                text = screen.text()
                self.assertNotIn("terminate called", text)
                if status != 0:
                    self.assertEqual(status, 1, text)
                    self.assertTrue(named_refusal(text.splitlines()[-1]), text)
                screen.close()


if __name__ == "__main__":
    unittest.main()
